// See ScaleEffect.h.
#include "ScaleEffect.h"

#include <QPainter>

// Paints the widget's picture enlarged or shrunk through a painter transform. setScale asks for a
// repaint when the value changes, and draw reads it.
ScaleEffect::ScaleEffect(QObject* parent) : QGraphicsEffect(parent)
{
}

void ScaleEffect::setScale(qreal scale)
{
    if (scale != m_scale) {
        m_scale = scale;
        update();
    }
}

void ScaleEffect::draw(QPainter* painter)
{
    if (m_scale == 1) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull()) {
        return;
    }
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The centre becomes the origin for the scaling, then moves back: with centre 50 and scale
    // 0.9, x = 0 lands at 5.
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, source);
    painter->restore();
}
