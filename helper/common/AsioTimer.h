// The engine's timer: a Boost.Asio waitable timer on kvproxy::AsioClock (durations in ticks of
// 1/1024 s) with a halted flag and a repeating wait. Always owned through a std::shared_ptr; a
// pending repeating wait holds its timer, so the repetition outlives every other holder until the
// owner halts it. Runs on the thread of its io_context; only the halted flag may be set elsewhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>

#include "common/AsioClock.h"
#include "common/TimeType.h"

namespace kvproxy {

class AsioTimer : public boost::asio::basic_waitable_timer<AsioClock>, public std::enable_shared_from_this<AsioTimer> {
public:
    using Base = boost::asio::basic_waitable_timer<AsioClock>;
    using Action = std::function<void()>;

    explicit AsioTimer(boost::asio::io_context& io);

    // Completes every pending wait with operation_aborted and sets the expiry to now + duration
    // (saturating). Also ends a repeating wait whose expiry has passed but whose handler has not
    // run yet. Throws get_time_error when the clock fails; the timer is then unchanged.
    std::size_t expires_after(const AsioClock::duration& duration);
    std::size_t expires_after(const TimeType::Duration& duration);

    // Completes every pending wait with operation_aborted; like expires_after, it also ends a
    // repeating wait whose successful completion is already queued.
    std::size_t cancel();

    // Calls action every period until the timer is halted (or its expiry is replaced). The next
    // period starts after the action has run. Does nothing on a halted timer. Throws
    // std::bad_weak_ptr when the timer is not owned by a shared_ptr, get_time_error when the clock
    // fails. The action may halt or re-arm its own timer.
    void async_wait_times(const AsioClock::duration& period, Action action);
    void async_wait_times(const TimeType::Duration& period, Action action);

    // The owner's way to stop the timer for good: sets the halted flag, then cancels.
    void halt();
    void setHalted() noexcept { m_halted.store(true); }
    bool isHalted() const noexcept { return m_halted.load(); }

private:
    void armRepeat(const AsioClock::duration& period, Action action);

    std::atomic<bool> m_halted{false};
    // Bumped by every expires_after and cancel: a completion queued before the bump belongs to a
    // wait that no longer counts, even if it reports success.
    uint64_t m_generation = 0;
};

} // namespace kvproxy
