// What a TCP listener's accept loop does with a failed accept. Most failures pass: the process or
// the system is out of file descriptors, buffers or memory for a moment, or a connection was reset
// before it was taken. Such a failure must not end the loop (the listener would take nothing until
// the next start): it is logged, and the loop accepts again after the pause of
// platform/socket/AcceptPause (short, twice as long after each failure in a row up to a limit), so
// a lasting one neither spins nor floods the log. An accept cancelled because the listener closed
// ends the loop. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "platform/socket/AcceptPause.h"

namespace kvproxy {

class AsioTimer;

class AcceptBackoff {
public:
    explicit AcceptBackoff(boost::asio::io_context& io);
    ~AcceptBackoff();
    AcceptBackoff(const AcceptBackoff&) = delete;
    AcceptBackoff& operator=(const AcceptBackoff&) = delete;

    // An accept of `listener` (its name in the log line) failed with `error`. False when it was
    // cancelled: the loop ends. Otherwise logs the failure, calls `acceptAgain` after the pause
    // (unless stop comes first) and returns true.
    bool failed(const boost::system::error_code& error, const char* listener, std::function<void()> acceptAgain);
    // An accept succeeded: the next failure pauses the shortest time again.
    void succeeded() { m_pause.reset(); }
    // The listener stops: an accept-again still waiting is not called.
    void stop();

private:
    std::shared_ptr<AsioTimer> m_timer;
    // Bumped by stop: a pause that ends later belongs to a loop that no longer runs.
    std::shared_ptr<uint64_t> m_round;
    platform::AcceptPause m_pause;
};

} // namespace kvproxy
