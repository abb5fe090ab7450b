// See ProgressRing.h.
#include "ProgressRing.h"

#include <QPainter>
#include <algorithm>

namespace ProgressRing {

// Strokes a faint full circle and a bright arc on the same centred box, sized by radius. A view of
// 100 by 80 gives (80 - 12) / 2 = 34, so the line's outer edge lies at 37 of 40.
double radius(const QSizeF& size)
{
    return std::max(0.0, (std::min(size.width(), size.height()) - 2 * LineWidth) / 2.0);
}

void paint(QPainter& painter, const QSizeF& size, double startDegrees, double spanDegrees)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const double r = radius(size);
    const QRectF box(size.width() / 2.0 - r, size.height() / 2.0 - r, 2 * r, 2 * r);
    painter.setPen(QPen(QColor(52, 209, 120, 51), LineWidth));
    painter.drawEllipse(box);
    // A start of 0 becomes 90, and a span of 90 becomes -1440, ending at 3 o'clock.
    painter.setPen(QPen(QColor(52, 209, 120), LineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles anticlockwise from 3 o'clock, in sixteenths of a degree.
    painter.drawArc(box, static_cast<int>((90 - startDegrees) * 16), static_cast<int>(-spanDegrees * 16));
    painter.restore();
}

} // namespace ProgressRing
