// See ProcessManagerAcceleration.h. The manager of this build knows only "accelerating" and stops
// at once; the helper connection reports its stop through the manager when it has one.
#include "ProcessManagerAcceleration.h"

#include "Acceleration/AcceleratorProcessManager.h"

#include <QTimer>

bool ProcessManagerAcceleration::isAccelerating() const
{
    return m_manager.isAccelerating();
}

bool ProcessManagerAcceleration::isConnecting() const
{
    return false;
}

void ProcessManagerAcceleration::stopAcc(std::function<void()> done)
{
    m_manager.stopAccOnLogout();
    QTimer::singleShot(0, &m_manager, [done = std::move(done)]() { done(); });
}
