// The shell's view of the app's acceleration manager (see AccelerationControl.h).
#pragma once

#include "AccelerationControl.h"

class AcceleratorProcessManager;

class ProcessManagerAcceleration : public AccelerationControl {
public:
    explicit ProcessManagerAcceleration(AcceleratorProcessManager& manager) : m_manager(manager) {}

    // AccelerationControl
    bool isAccelerating() const override;
    bool isConnecting() const override;
    void stopAcc(std::function<void()> done) override;

private:
    AcceleratorProcessManager& m_manager;
};
