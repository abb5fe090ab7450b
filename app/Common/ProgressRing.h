// The green ring of the start screens: a faint full track with a bright arc over it, its line 6
// points wide and 6 points inside the edge of the view's square. The game panel's ring fills its
// arc with the percentage; the application screen's ring turns a fixed arc.
#pragma once

#include <QSizeF>

class QPainter;

namespace ProgressRing {

constexpr double LineWidth = 6;

// The radius of the ring's line for a view of `size` (never negative).
double radius(const QSizeF& size);
// Draws the ring centred in a view of `size`: the track, then the arc of `spanDegrees` clockwise
// from `startDegrees` (0 at 12 o'clock, clockwise).
void paint(QPainter& painter, const QSizeF& size, double startDegrees, double spanDegrees);

} // namespace ProgressRing
