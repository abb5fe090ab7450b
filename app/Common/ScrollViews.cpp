// See ScrollViews.h.
#include "ScrollViews.h"

#include "HexColor.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

// Draws a scroll bar as a slim rounded knob and passes just left-button presses and releases on to
// QScrollBar. The style still works out the knob's place and length, so the painting follows the
// bar's range and value.
KVCustomScroller::KVCustomScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
}

QRectF KVCustomScroller::knobRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The style's vertical position and height are kept and the width is replaced: a slider 12
    // wide at x = 0 gives a knob 4 wide at x = 4.
    const QRect knob = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    return {knob.x() + (knob.width() - knobWidth) * 0.5, static_cast<qreal>(knob.y()), knobWidth,
            static_cast<qreal>(knob.height())};
}

void KVCustomScroller::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(event->rect(), bgColor);
    QPainterPath path;
    path.addRoundedRect(knobRect(), knobWidth / 2, knobWidth / 2);
    painter.fillPath(path, fillColor.value_or(Ui::fromHex(QStringLiteral("#ffffff"), 0.1)));
}

void KVCustomScroller::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        QScrollBar::mousePressEvent(event);
    } else {
        event->accept();
    }
}

void KVCustomScroller::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        QScrollBar::mouseReleaseEvent(event);
    } else {
        event->accept();
    }
}

void KVCustomScroller::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted without the base class, which would open its own menu.
    event->accept();
}
