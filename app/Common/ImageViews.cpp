// See ImageViews.h.
#include "ImageViews.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

// Paints pictures in three widgets: one turns its pixmap by an angle, and two scale theirs until
// the whole rectangle is covered. Setters store the new state and ask for a repaint; the painting
// code reads that state back. In the spinning view the animation and setAngle write the same
// angle. The two filling views work out a target rectangle in drawnRect, which may be larger than
// the widget, and paint into it.
AnimationImageView::AnimationImageView(QWidget* parent) : QWidget(parent)
{
}

namespace Ui {

void drawRoundedImage(QPainter& painter, const QRectF& shape, qreal radius, const QImage& image, const QRectF& target,
                      QRectF source)
{
    if (image.isNull() || target.isEmpty()) {
        return;
    }
    if (source.isEmpty()) {
        source = QRectF(image.rect());
    }
    const qreal sx = target.width() / source.width();
    const qreal sy = target.height() / source.height();
    QBrush brush(image);
    QTransform place;
    // Maps image pixels to the painter's coordinates; a pixel is scaled first, then moved. With
    // source x 50 and width 100, and target x 10 and width 200, sx is 2 and the shift is 10 - 100
    // = -90, so pixel 50 lands at 10 and pixel 150 at 210.
    place.translate(target.x() - source.x() * sx, target.y() - source.y() * sy);
    place.scale(sx, sy);
    brush.setTransform(place);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillPath(path, brush);
    painter.restore();
}

} // namespace Ui

void AnimationImageView::setPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    update();
}

void AnimationImageView::setAngle(qreal degrees)
{
    // While the spin runs, its next step overwrites an angle set here.
    m_angle = degrees;
    update();
}

void AnimationImageView::startRotation()
{
    // The animation is made once, on the first start, and belongs to the view; later starts reuse
    // it.
    if (!m_spin) {
        m_spin = new QVariantAnimation(this);
        m_spin->setStartValue(0.0);
        m_spin->setDuration(2000);
        m_spin->setLoopCount(-1);
        connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_angle = value.toReal();
            update();
        });
    }
    // Stopping first makes a repeated start begin again from 0 and take up a changed direction.
    m_spin->stop();
    // The angle drawn is clockwise on screen, the owners' angle anticlockwise: the sign flips.
    m_spin->setEndValue(isClockRotate ? -360.0 : 360.0);
    m_spin->start();
}

void AnimationImageView::stopRotation()
{
    if (m_spin) {
        m_spin->stop();
    }
    // Stopping leaves the last angle in place, so it is reset here to draw the picture upright.
    m_angle = 0;
    update();
}

bool AnimationImageView::isRotating() const
{
    return m_spin && m_spin->state() == QAbstractAnimation::Running;
}

void AnimationImageView::paintEvent(QPaintEvent*)
{
    if (m_pixmap.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moves the origin to the view's centre, turns, and moves it back, so the picture turns about
    // its middle and not its top left corner.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_angle);
    painter.translate(-width() / 2.0, -height() / 2.0);
    painter.drawPixmap(rect(), m_pixmap);
}

void AspectFillImageView::setImage(const QImage& image)
{
    m_image = image;
    update();
}

QRectF AspectFillImageView::drawnRect() const
{
    if (m_image.isNull() || m_image.width() <= 0 || m_image.height() <= 0) {
        return {};
    }
    const qreal w = m_image.width();
    const qreal h = m_image.height();
    // The larger ratio covers both sides. A 100x200 picture in a 100x100 view gives max(1, 0.5) =
    // 1 and is drawn 200 high, so y is -50 when centred and -100 with isBottom.
    const qreal scale = qMax(width() / w, height() / h);
    const qreal drawnWidth = w * scale;
    const qreal drawnHeight = h * scale;
    const qreal x = (width() - drawnWidth) * 0.5;
    const qreal y = isBottom ? height() - drawnHeight : (height() - drawnHeight) * 0.5;
    return {x, y, drawnWidth, drawnHeight};
}

void AspectFillImageView::paintEvent(QPaintEvent*)
{
    const QRectF target = drawnRect();
    if (target.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (cornerRadius > 0) {
        Ui::drawRoundedImage(painter, QRectF(rect()), cornerRadius, m_image, target);
        return;
    }
    painter.drawImage(target, m_image);
}

QRectF AspectFillLabel::drawnRect() const
{
    const QPixmap picture = pixmap();
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
        return {};
    }
    const QSizeF size = picture.deviceIndependentSize();
    const qreal scale = qMax(width() / size.width(), height() / size.height());
    const QSizeF drawn = size * scale;
    return {(width() - drawn.width()) * 0.5, (height() - drawn.height()) * 0.5, drawn.width(), drawn.height()};
}

void AspectFillLabel::paintEvent(QPaintEvent* event)
{
    const QRectF target = drawnRect();
    if (target.isEmpty()) {
        QLabel::paintEvent(event); // text, or nothing
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    const QPixmap picture = pixmap();
    // The source rectangle is in the pixmap's own pixels, unlike the device-independent size used
    // for the scale.
    painter.drawPixmap(target, picture, QRectF(QPointF(0, 0), QSizeF(picture.size())));
}
