// See NoticeItemCell.h.
#include "NoticeItemCell.h"

#include "Main/GameAcc/Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// A label of at most MaxLines lines wrapped by words, as high as its lines: a longer text ends in
// "…" on the last line.
ElidedLabel* limitedLabel(const QString& text, const QColor& color, int pixelSize, QWidget* parent)
{
    ElidedLabel* label = ViewStyle::elidedLabel(text, color, pixelSize, parent);
    label->setMaximumLines(NoticeItemCell::MaxLines);
    // The text starts at the label's top; centring in the page is left to the row's AlignVCenter.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

// The page nests a background in a frame without margins, and in it a row of tag and title. In a
// ticker 72 high the margins of 8 leave 56 for the content.
NoticeItemCell::NoticeItemCell(QWidget* parent) : QWidget(parent)
{
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    m_bgView = new QWidget(this);
    ViewStyle::setBox(m_bgView, ViewStyle::hex("#FFFFFF", 0.05), 12);
    frame->addWidget(m_bgView);

    auto* row = new QHBoxLayout(m_bgView);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    m_tagView = new QWidget(m_bgView);
    ViewStyle::setBox(m_tagView, ViewStyle::hex("#03B78E", 0.2), TagRadius);
    auto* tagFrame = new QVBoxLayout(m_tagView);
    tagFrame->setContentsMargins(6, 2, 6, 2);
    m_tagLabel = limitedLabel(QStringLiteral("公告"), ViewStyle::hex("#03B78E"), 12, m_tagView);
    tagFrame->addWidget(m_tagLabel);
    row->addWidget(m_tagView, 0, Qt::AlignVCenter);

    m_noticeLabel = limitedLabel({}, ViewStyle::hex("#FFFFFF", 0.8), 14, m_bgView);
    // The stretch of 1 gives the title all the width that the tag, the spacing and the margins
    // leave.
    row->addWidget(m_noticeLabel, 1, Qt::AlignVCenter);
}

// Replaces the earlier notice completely: without one, title and tooltip both become empty. The
// tooltip is taken from the full text, so a title cut off with "…" can still be read whole.
void NoticeItemCell::setInfo(const std::optional<NoticeDataInfo>& notice)
{
    m_info = notice;
    m_noticeLabel->setFullText(notice ? notice->notice_title : QString());
    m_noticeLabel->setToolTip(m_noticeLabel->fullText());
}
