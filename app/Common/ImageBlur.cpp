// See ImageBlur.h.
#include "ImageBlur.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>

namespace Ui {

// Blurs a picture by giving it to a one-item graphics scene whose item carries the blur effect,
// then painting that scene into a new image.
QImage blurredImage(const QImage& image, std::optional<qreal> radius)
{
    if (image.isNull()) {
        return {};
    }
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(image));
    auto* blur = new QGraphicsBlurEffect();
    blur->setBlurRadius(radius.value_or(10.0));
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    // A new QImage starts with undefined pixels, and the blurred edges are translucent, so it is
    // cleared before painting.
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // Equal source and target rectangles keep the scale at 1:1 and cut off the blur that spills
    // past the picture's edges.
    scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())), QRectF(QPointF(0, 0), QSizeF(image.size())));
    return result;
}

} // namespace Ui
