// See InformationCenterCellContent.h.
#include "InformationCenterCellContent.h"

#include "Common/ElidedLabel.h"
#include "Common/HexColor.h"
#include "Common/UiHelpers.h"

#include <QLabel>
#include <QPainter>
#include <algorithm>

// Draws a row by stacking child widgets: a background and an edge line seen only while selected,
// an elided title label and a dot for unread messages. contentIsSelected has to be set before
// configure is called, since configure reads it together with the message to choose what is
// visible and how strong the title's colour is. layoutTitle places label and dot from the row's
// size, so it runs after each new title and each resize. Hover is a separate flag, set and cleared
// by the enter and leave events and painted only on an unselected row.
InformationCenterCellContent::InformationCenterCellContent(QWidget* parent)
    : QWidget(parent), m_backView(new QWidget(this)), m_selectLine(new QWidget(this)),
      m_contentLabel(new ElidedLabel(this)), m_unreadPoint(new QWidget(this))
{
    setObjectName(QStringLiteral("InformationCenterCellContent"));
    m_backView->setObjectName(QStringLiteral("backView"));
    m_backView->setAttribute(Qt::WA_StyledBackground);
    m_backView->setStyleSheet(QStringLiteral("#backView { background: rgba(247,247,247,0.08); }"));
    m_selectLine->setObjectName(QStringLiteral("selectLine"));
    m_selectLine->setAttribute(Qt::WA_StyledBackground);
    m_selectLine->setStyleSheet(QStringLiteral("#selectLine { background: #31D9AC; }"));
    m_unreadPoint->setObjectName(QStringLiteral("unreadPoint"));
    m_unreadPoint->setAttribute(Qt::WA_StyledBackground);
    m_unreadPoint->setStyleSheet(QStringLiteral("#unreadPoint { background: #31D9AC; border-radius: 2px; }"));
    m_unreadPoint->setFixedSize(4, 4);
    QFont font = m_contentLabel->font();
    font.setPixelSize(12);
    m_contentLabel->setFont(font);
    m_contentLabel->setMaximumLines(2, QTextOption::WrapAnywhere);
    m_contentLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_contentLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void InformationCenterCellContent::configure(const InfomationCenterModel& model)
{
    m_backView->setVisible(contentIsSelected);
    m_selectLine->setVisible(contentIsSelected);
    m_title = model.notice_title;
    // Line breaks become spaces, so the label's lines come from its own wrapping alone; a "\r\n"
    // pair turns into two spaces.
    m_title.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_unreadPoint->setVisible(!model.is_read);
    // Only a read message in an unselected row is dimmed, to 0.38; selecting that row brings its
    // title back to 1.0.
    m_titleColor = Ui::fromHex(QStringLiteral("#DFECFD"), model.is_read && !contentIsSelected ? 0.38 : 1.0);
    m_contentLabel->setStyleSheet(
        QStringLiteral("background: transparent; font-size: 12px; color: %1;").arg(Ui::cssColor(m_titleColor)));
    layoutTitle();
    update();
}

// The label holds as many lines as the title needs (two at most), centred in the row.
void InformationCenterCellContent::layoutTitle()
{
    // A row 200 wide leaves 162 for the title; one narrower than 38 gives 0, not a negative width.
    const int labelWidth = std::max(0, width() - 26 - 12);
    // The text goes in first, because heightForWidth measures what the label holds.
    m_contentLabel->setFullText(m_title);
    const int labelHeight = std::min(m_contentLabel->heightForWidth(labelWidth), height());
    m_contentLabel->setGeometry(26, (height() - labelHeight) / 2, labelWidth, labelHeight);
    // The dot covers x 16 to 20, a gap of 6 before the title. In a row 60 high with a label of 32,
    // the label starts at y 14 and the dot at 19.
    m_unreadPoint->move(26 - 6 - 4, m_contentLabel->y() + 5);
}

void InformationCenterCellContent::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Hover starts only while the row's window is the active one.
    if (!contentIsSelected && window()->isActiveWindow()) {
        m_hovered = true;
        update();
    }
}

void InformationCenterCellContent::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // A selected row draws no hover; the flag goes all the same, so that the row, once another is
    // selected, does not light up with the pointer elsewhere.
    m_hovered = false;
    if (!contentIsSelected) {
        update();
    }
}

void InformationCenterCellContent::paintEvent(QPaintEvent*)
{
    if (m_hovered && !contentIsSelected) {
        QPainter painter(this);
        painter.fillRect(rect(), Ui::fromHex(QStringLiteral("#F7F7F7"), 0.05));
    }
}

void InformationCenterCellContent::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_backView->setGeometry(rect());
    m_selectLine->setGeometry(0, 0, 4, height());
    layoutTitle();
}
