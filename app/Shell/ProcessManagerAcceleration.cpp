// See ProcessManagerAcceleration.h: the shell's quit path asks the acceleration manager.
#include "ProcessManagerAcceleration.h"

#include "Acceleration/AcceleratorProcessManager.h"

bool ProcessManagerAcceleration::isAccelerating() const
{
    return m_manager.isAccelerating();
}

bool ProcessManagerAcceleration::isConnecting() const
{
    return m_manager.status() == EAcceleratorStatus::connecting;
}

void ProcessManagerAcceleration::stopAcc(std::function<void()> done)
{
    m_manager.stopAccThen(std::move(done));
}
