// See RoundedClipEffect.h.
#include "RoundedClipEffect.h"

#include <QPainter>

// Takes the widget's picture, cuts it off screen with a smooth rounded shape, and paints the
// result at the place the picture came from.
RoundedClipEffect::RoundedClipEffect(qreal radius, QObject* parent) : QGraphicsEffect(parent), m_radius(radius)
{
}

void RoundedClipEffect::draw(QPainter* painter)
{
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull()) {
        return;
    }
    // The rounded shape drawn smooth, then the widget's picture kept only where the shape is.
    QPixmap clipped(source.size());
    // The shape is measured in logical units, so the pixmap needs the source's ratio: at ratio 2,
    // a picture 100 wide has 200 pixels.
    clipped.setDevicePixelRatio(source.devicePixelRatio());
    clipped.fill(Qt::transparent);
    QPainter shape(&clipped);
    shape.setRenderHint(QPainter::Antialiasing);
    shape.setPen(Qt::NoPen);
    shape.setBrush(Qt::black);
    shape.drawRoundedRect(QRectF(QPointF(0, 0), source.deviceIndependentSize()), m_radius, m_radius);
    shape.setCompositionMode(QPainter::CompositionMode_SourceIn);
    shape.drawPixmap(0, 0, source);
    shape.end();
    painter->drawPixmap(offset, clipped);
}
