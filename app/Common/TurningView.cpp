// See TurningView.h.
#include "TurningView.h"

#include <cmath>

namespace {
// Moves an angle on with a timer and repaints. The timer's state follows from the wish in m_wanted
// and the widget's visibility, and sync settles it after either one changes.
constexpr int kTickMs = 40;
}

TurningView::TurningView(QWidget* parent, int turnMs) : QWidget(parent)
{
    m_timer.setInterval(kTickMs);
    // Degrees for each tick: 360 * 40 / 1000 = 14.4 when a turn takes 1000 ms.
    const double step = 360.0 * kTickMs / turnMs;
    connect(&m_timer, &QTimer::timeout, this, [this, step]() {
        m_angle = std::fmod(m_angle + step, 360.0);
        update();
    });
}

void TurningView::setTurning(bool turning)
{
    m_wanted = turning;
    sync();
}

void TurningView::resetAngle()
{
    m_angle = 0;
    update();
}

void TurningView::sync()
{
    const bool run = m_wanted && isVisible();
    // Starting a timer that already runs would begin its interval again.
    if (run != m_timer.isActive()) {
        run ? m_timer.start() : m_timer.stop();
    }
}

void TurningView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    sync();
}

void TurningView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    sync();
}
