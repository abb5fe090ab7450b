// See Animations.h.
#include "Animations.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>
#include <cmath>

namespace Animations {

namespace {

// Runs the fades, moves and turns through play(), which keeps one running animation for each owner
// and property. The scale is read through duration() when an animation starts, so setScale()
// affects later starts and leaves running ones at their length.
double g_scale = 1.0;

// An opacity effect already on the widget is reused. An effect of another kind, such as a shadow,
// is deleted by setGraphicsEffect(), since a widget holds one effect at a time.
QGraphicsOpacityEffect* opacityEffect(QWidget* widget)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    return effect;
}

// Runs the animation, or at length 0 sets the end value and runs `done` at once.
QPropertyAnimation* play(QObject* target, const QByteArray& property, const QVariant& from, const QVariant& to, int ms,
                         const QEasingCurve& curve, QObject* owner, std::function<void()> done)
{
    // The running animation is remembered on the owner under a key for each property, such as
    // "_animation_opacity", so a fade and a move can run side by side while a second fade replaces
    // the first.
    const QByteArray key = QByteArrayLiteral("_animation_") + property;
    if (auto* running = owner->property(key.constData()).value<QPropertyAnimation*>()) {
        // Stopping midway does not emit finished, so the `done` of a replaced animation is not
        // run.
        running->stop();
        running->deleteLater();
    }
    const int length = duration(ms);
    // Short lengths can round to 0 too: 4 ms at scale 0.1 is 0.4 and ends at once.
    if (length <= 0) {
        target->setProperty(property.constData(), to);
        // The old animation is about to be deleted, so its pointer must not stay behind for the
        // next call to stop.
        owner->setProperty(key.constData(), QVariant());
        if (done) {
            done();
        }
        return nullptr;
    }
    auto* animation = new QPropertyAnimation(target, property, owner);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(length);
    animation->setEasingCurve(curve);
    owner->setProperty(key.constData(), QVariant::fromValue(animation));
    QObject::connect(animation, &QPropertyAnimation::finished, owner, [owner, key, animation, done]() {
        // The entry is cleared before `done` runs, so `done` can start another animation of the
        // same property without finding this finished one. A newer animation's entry is left
        // alone.
        if (owner->property(key.constData()).value<QPropertyAnimation*>() == animation) {
            owner->setProperty(key.constData(), QVariant());
        }
        animation->deleteLater();
        if (done) {
            done();
        }
    });
    animation->start();
    return animation;
}

} // namespace

void setScale(double scale)
{
    // A negative scale counts as 0.
    g_scale = std::max(0.0, scale);
}

double scale()
{
    return g_scale;
}

int duration(int ms)
{
    return static_cast<int>(std::lround(ms * g_scale));
}

QPropertyAnimation* fade(QWidget* widget, double from, double to, int ms, std::function<void()> done)
{
    QGraphicsOpacityEffect* effect = opacityEffect(widget);
    effect->setOpacity(from);
    return play(effect, "opacity", from, to, ms, QEasingCurve::Linear, widget, std::move(done));
}

double opacity(const QWidget* widget)
{
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

const QEasingCurve& easeInEaseOut()
{
    static const QEasingCurve curve = []() {
        QEasingCurve bezier(QEasingCurve::BezierSpline);
        // The curve starts at (0, 0) by itself; the last point is its end.
        bezier.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return bezier;
    }();
    return curve;
}

QPropertyAnimation* move(QWidget* widget, const QRect& from, const QRect& to, int ms, std::function<void()> done)
{
    return move(widget, from, to, ms, QEasingCurve::OutCubic, std::move(done));
}

QPropertyAnimation* move(QWidget* widget, const QRect& from, const QRect& to, int ms, const QEasingCurve& curve,
                         std::function<void()> done)
{
    widget->setGeometry(from);
    return play(widget, "geometry", from, to, ms, curve, widget, std::move(done));
}

QPropertyAnimation* turn(QWidget* widget, double from, double to, int ms, std::function<void()> done)
{
    widget->setProperty("rotation", from);
    return play(widget, "rotation", from, to, ms, QEasingCurve::Linear, widget, std::move(done));
}

QRect scaled(const QRect& rect, double factor)
{
    const double width = rect.width() * factor;
    const double height = rect.height() * factor;
    // The centre is taken in floating point, because QRect's own centre is rounded to whole
    // pixels. A 100 by 40 rectangle at (0, 0) with factor 0.5 has its centre at (50, 20) and
    // becomes 50 by 20 at (25, 10).
    const QPointF centre = QRectF(rect).center();
    return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height).toRect();
}

} // namespace Animations
