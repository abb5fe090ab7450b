// Image views: one that spins its picture about its centre (the loading icon; its "rotation"
// property, in degrees clockwise on screen, also serves short turns through Animations::turn), and
// one that fills its whole rectangle with its picture, keeping the picture's proportions and
// cutting off the rest.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

class QPainter;
class QVariantAnimation;

namespace Ui {

// Draws `source` of the image (all of it when empty) stretched over `target`, showing only what falls
// inside `shape` rounded by `radius`; the picture fills the shape as its brush, so the corners come
// out antialiased rather than stair-stepped as a clip would leave them.
void drawRoundedImage(QPainter& painter, const QRectF& shape, qreal radius, const QImage& image, const QRectF& target,
                      QRectF source = {});

} // namespace Ui

class AnimationImageView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal rotation READ angle WRITE setAngle)
public:
    explicit AnimationImageView(QWidget* parent = nullptr);

    void setPixmap(const QPixmap& pixmap);
    QPixmap pixmap() const { return m_pixmap; }

    // Set and read by the owners to know whether they started the spin.
    bool wj_isAnimating = false;
    // One turn every 2 seconds, never ending by itself. The owners give the turn as an angle from 0
    // to +2π when `isClockRotate` is true and to −2π when it is false, measured as in a frame whose
    // y axis points up (positive angles turn anticlockwise there): on screen true turns
    // anticlockwise and false clockwise.
    bool isClockRotate = true;
    void startRotation();
    void stopRotation();
    bool isRotating() const;
    // The spin while it runs (none before the first start), for a look at chosen instants.
    QVariantAnimation* spinAnimation() const { return m_spin; }
    // Degrees clockwise on screen.
    qreal angle() const { return m_angle; }
    void setAngle(qreal degrees);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
    QVariantAnimation* m_spin = nullptr;
    qreal m_angle = 0;
};

class AspectFillImageView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    void setImage(const QImage& image);
    QImage image() const { return m_image; }
    // Bottom-aligned instead of centred vertically.
    bool isBottom = false;
    // Clips the picture to the view's bounds with rounded corners (smooth edges).
    int cornerRadius = 0;
    // Where the picture is drawn, in the view's coordinates (may reach outside it).
    QRectF drawnRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

// A label whose picture fills its whole rectangle at the picture's own proportions, the rest cut
// off (a label that scales its contents would stretch a picture of other proportions). Its
// picture is given and read as any label's.
class AspectFillLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // Where the picture is drawn, in the label's coordinates (may reach outside it).
    QRectF drawnRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
