// See PercentRun.h.
#include "PercentRun.h"

// Moves a value between two ends by elapsed time. start resets the progress and the timer; each
// tick adds the seconds since the last reading and reports the value.
PercentRun::PercentRun(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &PercentRun::step);
    m_clock.start();
}

void PercentRun::start(double from, double to, double durationSeconds)
{
    m_startingValue = from;
    m_destinationValue = to;
    m_timer.stop();
    m_progress = 0;
    m_totalTime = durationSeconds;
    m_latestUpdate = m_clock.elapsed();
    m_timer.start();
}

void PercentRun::stop()
{
    m_timer.stop();
}

double PercentRun::currentValue() const
{
    // This also catches a length of 0, which would divide by zero below.
    if (m_progress >= m_totalTime) {
        return m_destinationValue;
    }
    return m_startingValue + (m_destinationValue - m_startingValue) * m_progress / m_totalTime;
}

void PercentRun::step()
{
    const qint64 now = m_clock.elapsed();
    m_progress += (now - m_latestUpdate) / 1000.0;
    m_latestUpdate = now;
    // The timer stops before the callback, so a run started from inside it keeps going.
    if (m_progress >= m_totalTime) {
        m_timer.stop();
        m_progress = m_totalTime;
    }
    if (stepped) {
        stepped(currentValue());
    }
}
