// What the shell needs of the acceleration manager to quit safely: whether an acceleration is on or
// still starting, and stopping it with word once the stop has really gone out (the helper took the
// stop and the session's quality report was sent or failed). The acceleration manager implements
// it; tests hand in a fake.
#pragma once

#include <functional>

class AccelerationControl {
public:
    virtual ~AccelerationControl() = default;
    // An application or game acceleration is on (connected).
    virtual bool isAccelerating() const = 0;
    // A start is under way and not yet connected: the helper's engine may be starting.
    virtual bool isConnecting() const = 0;
    // Stops the acceleration or the start under way. `done` runs exactly once, on the main thread,
    // after the stop and its report have left (or failed); never from inside this call.
    virtual void stopAcc(std::function<void()> done) = 0;
};
