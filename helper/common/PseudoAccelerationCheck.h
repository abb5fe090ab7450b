// One-shot check armed when the packet processor is set up: unless it is released first, it calls
// its callback once, 60 seconds later (the engine client then reports that no flow has been
// accelerated). Releasing the check cancels it, also when its expiry is already queued.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "common/AsioClock.h"
#include "common/AsioTimer.h"

namespace kvproxy {

class PseudoAccelerationCheck {
public:
    using Callback = std::function<void()>;
    static constexpr AsioClock::duration defaultDelay{61440};

    // delay is for tests; the engine uses the 60-second default.
    PseudoAccelerationCheck(std::shared_ptr<boost::asio::io_context> io, Callback callback,
                            AsioClock::duration delay = defaultDelay);
    virtual ~PseudoAccelerationCheck();

    PseudoAccelerationCheck(const PseudoAccelerationCheck&) = delete;
    PseudoAccelerationCheck& operator=(const PseudoAccelerationCheck&) = delete;

private:
    void start(AsioClock::duration delay);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<AsioTimer> m_timer;
    // Shared with the pending wait only weakly: once the check is gone, the wait finds nothing to
    // call, whatever error code it completes with.
    std::shared_ptr<Callback> m_callback;
};

} // namespace kvproxy
