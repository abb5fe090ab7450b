// See KVHistroyNodeCell.h.
#include "KVHistroyNodeCell.h"

#include "Common/KeyboardAccess.h"
#include "Common/OverlayPlacement.h"
#include "ViewStyle.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <algorithm>

KVHistroyNodeCell::KVHistroyNodeCell(QWidget* parent) : HoverCell(parent)
{
    setFixedHeight(36);
    m_hoverView = new QWidget(this);
    ViewStyle::setBox(m_hoverView, ViewStyle::hex("#FFFFFF", 0.06), 8);
    m_timeLabel = ViewStyle::label(QStringLiteral("11-11"), ViewStyle::hex("#9D9D9E"), 12);
    m_nodeLabel = ViewStyle::elidedLabel(QStringLiteral("45ms"), ViewStyle::hex("#9D9D9E"), 12);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(8);
    row->addWidget(m_timeLabel);
    row->addWidget(m_nodeLabel, 1);
    updateStyle();
}

void KVHistroyNodeCell::configure(const KVNodeInfoModel& node)
{
    m_timeLabel->setText(
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(node.addTime)).toString(QStringLiteral("MM-dd")));
    m_nodeLabel->setFullText(node.host_name);
    m_nodeLabel->setToolTip(node.host_name);
}

void KVHistroyNodeCell::resizeEvent(QResizeEvent* event)
{
    HoverCell::resizeEvent(event);
    m_hoverView->setGeometry(rect().adjusted(0, 2, 0, -2));
}

void KVHistroyNodeCell::updateStyle()
{
    m_hoverView->setGeometry(rect().adjusted(0, 2, 0, -2));
    m_hoverView->setVisible(isHover || selectStatus);
    const QColor color = ViewStyle::hex(selectStatus ? "#FFFFFF" : "#9D9D9E");
    ViewStyle::setTextColor(m_timeLabel, color);
    ViewStyle::setTextColor(m_nodeLabel, color);
}

GameServerNodeTipView::GameServerNodeTipView(QWidget* container) : QWidget(container)
{
    m_infoLabel = ViewStyle::label({}, ViewStyle::hex("#FFFFFF"), 11, this);
    m_infoLabel->setWordWrap(true);
    m_infoLabel->setGeometry(10, 8, 124, 44);
}

GameServerNodeTipView* GameServerNodeTipView::show(QWidget* container, QWidget* anchor, const QString& text)
{
    auto* tip = new GameServerNodeTipView(container);
    tip->m_anchor = anchor;
    tip->m_infoLabel->setText(text);
    // Qt's y axis points down: the tip sits under the anchor, 2 points below its bottom edge,
    // centred on it unless that would put part of it outside the container (an anchor near the
    // window's edge), wherever the anchor and the container go while it shows.
    OverlayPlacement::keep(
        tip,
        [](const QWidget& shown, const QWidget& at) {
            const QRect r = OverlayPlacement::hostRect(shown, at);
            const int room = shown.parentWidget() ? shown.parentWidget()->width() : Width;
            const int left = std::clamp(r.x() + r.width() / 2 - Width / 2, 0, std::max(0, room - Width));
            return QRect(left, r.y() + r.height() + 2, Width, Height);
        },
        anchor);
    auto* cover = new QPushButton(container);
    cover->setFlat(true);
    cover->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    OverlayPlacement::keep(cover, &OverlayPlacement::fill);
    tip->m_coverBtn = cover;
    QObject::connect(cover, &QPushButton::clicked, tip, [tip, cover]() {
        cover->deleteLater();
        tip->deleteLater();
    });
    // The cover takes the keyboard as it takes the pointer: Space, Return or Escape close the tip
    // (and only the tip) as a click beside it does.
    Keyboard::markCover(cover);
    Keyboard::closeOnEscape(cover, [cover]() { cover->click(); });
    tip->QWidget::show();
    cover->show();
    cover->raise();
    return tip;
}

int GameServerNodeTipView::arrowX() const
{
    // The arrow points at the anchor's middle wherever the tip stands.
    if (!m_anchor || !parentWidget()) {
        return Width / 2;
    }
    const QRect r = OverlayPlacement::hostRect(*this, *m_anchor);
    const int anchorMid = r.x() + r.width() / 2;
    return std::clamp(anchorMid - x(), ArrowHalfWidth + Radius, Width - ArrowHalfWidth - Radius);
}

QString GameServerNodeTipView::text() const
{
    return m_infoLabel->text();
}

void GameServerNodeTipView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor body = ViewStyle::hex("#3E4245");
    QPainterPath path;
    path.addRoundedRect(QRectF(0, ArrowHeight, width(), height() - ArrowHeight), Radius, Radius);
    const int arrow = arrowX();
    path.moveTo(arrow, 0);
    path.lineTo(arrow - ArrowHalfWidth, ArrowHeight);
    path.lineTo(arrow + ArrowHalfWidth, ArrowHeight);
    path.closeSubpath();
    painter.fillPath(path, body);
}
