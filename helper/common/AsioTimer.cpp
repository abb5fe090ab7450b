// Expiry, cancellation and the repeating wait of kvproxy::AsioTimer.
#include "common/AsioTimer.h"

#include <utility>

#include <boost/asio/error.hpp>

#include "common/FarloLog.h"

namespace kvproxy {

AsioTimer::AsioTimer(boost::asio::io_context& io) : Base(io)
{
}

std::size_t AsioTimer::expires_after(const AsioClock::duration& duration)
{
    const std::size_t cancelled = Base::expires_after(duration);
    ++m_generation;
    return cancelled;
}

std::size_t AsioTimer::expires_after(const TimeType::Duration& duration)
{
    return expires_after(AsioClock::toDuration(duration));
}

std::size_t AsioTimer::cancel()
{
    const std::size_t cancelled = Base::cancel();
    ++m_generation;
    return cancelled;
}

void AsioTimer::halt()
{
    setHalted();
    cancel();
}

void AsioTimer::async_wait_times(const AsioClock::duration& period, Action action)
{
    armRepeat(period, std::move(action));
}

void AsioTimer::async_wait_times(const TimeType::Duration& period, Action action)
{
    armRepeat(AsioClock::toDuration(period), std::move(action));
}

void AsioTimer::armRepeat(const AsioClock::duration& period, Action action)
{
    if (isHalted()) {
        return;
    }
    // Taken before arming, so a timer not owned by a shared_ptr fails without changing its expiry.
    std::shared_ptr<AsioTimer> self = shared_from_this();
    expires_after(period);
    const uint64_t generation = m_generation;
    async_wait([self = std::move(self), period, action = std::move(action),
                generation](const boost::system::error_code& error) mutable {
        // A success can already sit in the queue when the owner halts, cancels or re-arms; the
        // flag and the generation, not the error code, decide whether this wait still counts.
        if (error || self->isHalted() || generation != self->m_generation) {
            return;
        }
        action();
        // The action itself may have halted, cancelled or re-armed this timer: then its word holds.
        if (self->isHalted() || generation != self->m_generation) {
            return;
        }
        try {
            self->armRepeat(period, std::move(action));
        } catch (const get_time_error& e) {
            KV_LOG_ERROR("repeating timer stopped: %s", e.what());
        }
    });
}

} // namespace kvproxy
