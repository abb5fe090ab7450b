// See RoundedBoxView.h.
#include "RoundedBoxView.h"

#include <QPainter>
#include <QPainterPath>

RoundedBoxView::RoundedBoxView(const QColor& fill, qreal radius, qreal borderWidth, const QColor& border,
                               QWidget* parent)
    : QWidget(parent), m_fill(fill), m_radius(radius), m_borderWidth(borderWidth), m_border(border)
{
}

void RoundedBoxView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border lies inside the view: its middle line runs half its width in from the edges.
    const qreal half = m_borderWidth / 2;
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_radius - half, m_radius - half);
    painter.fillPath(box, m_fill);
    if (m_borderWidth > 0) {
        painter.setPen(QPen(m_border, m_borderWidth));
        painter.drawPath(box);
    }
}
