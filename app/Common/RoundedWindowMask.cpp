// See RoundedWindowMask.h.
#include "RoundedWindowMask.h"

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

// Sets the mask again whenever the widget's size changes.
class RoundedMaskKeeper : public QObject {
public:
    RoundedMaskKeeper(QWidget* widget, int radius) : QObject(widget), m_widget(widget), m_radius(radius) { apply(); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Resize) {
            apply();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void apply() { m_widget->setMask(Ui::roundedRegion(m_widget->rect(), m_radius)); }

    QWidget* m_widget;
    int m_radius;
};

} // namespace

namespace Ui {

QRegion roundedRegion(const QRect& rect, int radius)
{
    // Each row keeps the pixels whose centres lie inside the outline: the corner circles are
    // centred `radius` in from both edges.
    QRegion region;
    for (int row = 0; row < rect.height(); ++row) {
        const double y = row + 0.5;
        double dy = 0;
        if (y < radius) {
            dy = radius - y;
        } else if (y > rect.height() - radius) {
            dy = y - (rect.height() - radius);
        }
        const double inset = dy > 0 ? radius - std::sqrt(std::max(0.0, double(radius) * radius - dy * dy)) : 0;
        const int left = static_cast<int>(std::ceil(inset - 0.5));
        const int width = rect.width() - 2 * left;
        if (width > 0) {
            region += QRect(rect.x() + left, rect.y() + row, width, 1);
        }
    }
    return region;
}

void clipToRoundedRect(QWidget* widget, int radius)
{
    widget->installEventFilter(new RoundedMaskKeeper(widget, radius));
}

} // namespace Ui
