// The app's short view animations (fades, slides, zooms) on Qt's animation framework. Every length
// passes through one scale: 1 plays them as designed, 0 makes each one end at once with its last
// value (tests run the screens that way, so nothing they check waits on an animation).
#pragma once

#include <QRect>
#include <functional>

class QEasingCurve;
class QPropertyAnimation;
class QWidget;

namespace Animations {

void setScale(double scale);
double scale();
// `ms` as played at the current scale.
int duration(int ms);

// Fades the widget (through an opacity effect of its own) from `from` to `to` over `ms`, then runs
// `done`. At length 0 the widget takes `to` and `done` runs before the call returns. The running
// animation (none at length 0) belongs to the widget.
QPropertyAnimation* fade(QWidget* widget, double from, double to, int ms, std::function<void()> done = {});
// The widget's opacity now (1 without an opacity effect).
double opacity(const QWidget* widget);
// The pace of most of the app's motions: slow at both ends, fastest in the middle (the cubic curve
// through (0.42, 0) and (0.58, 1)).
const QEasingCurve& easeInEaseOut();

// Moves the widget's geometry from `from` to `to` over `ms` (easing out), then runs `done`; at
// length 0 as for fade.
QPropertyAnimation* move(QWidget* widget, const QRect& from, const QRect& to, int ms, std::function<void()> done = {});
// The same at the given pace.
QPropertyAnimation* move(QWidget* widget, const QRect& from, const QRect& to, int ms, const QEasingCurve& curve,
                         std::function<void()> done = {});
// Turns the widget from `from` to `to` degrees (clockwise on screen) over `ms` through its
// "rotation" property, which the widget declares; then runs `done`. At length 0 as for fade.
QPropertyAnimation* turn(QWidget* widget, double from, double to, int ms, std::function<void()> done = {});
// `rect` scaled by `factor` about its centre.
QRect scaled(const QRect& rect, double factor);

} // namespace Animations
