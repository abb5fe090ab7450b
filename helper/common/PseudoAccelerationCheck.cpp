// The one-shot 60-second check of kvproxy::PseudoAccelerationCheck.
#include "common/PseudoAccelerationCheck.h"

#include <utility>

namespace kvproxy {

// The countdown begins during construction. The io context must not be null, because start()
// dereferences it to create the timer.
PseudoAccelerationCheck::PseudoAccelerationCheck(std::shared_ptr<boost::asio::io_context> io, Callback callback,
                                                 AsioClock::duration delay)
    : m_ioContext(std::move(io)), m_callback(std::make_shared<Callback>(std::move(callback)))
{
    start(delay);
}

PseudoAccelerationCheck::~PseudoAccelerationCheck()
{
    // Dropped before the timer is halted, so a completion that was already queued with success can
    // no longer lock it.
    m_callback.reset();
    if (m_timer) {
        m_timer->halt();
        m_timer.reset();
    }
}

void PseudoAccelerationCheck::start(AsioClock::duration delay)
{
    if (!m_timer) {
        m_timer = std::make_shared<AsioTimer>(*m_ioContext);
    }
    if (m_timer->isHalted()) {
        return;
    }
    m_timer->expires_after(delay);
    // Captures only the weak pointer and not the object, so the handler may run after the check
    // has been destroyed.
    m_timer->async_wait([weakCallback = std::weak_ptr<Callback>(m_callback)](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        // Holding the callback while it runs lets it release the check itself.
        if (std::shared_ptr<Callback> callback = weakCallback.lock(); callback && *callback) {
            (*callback)();
        }
    });
}

} // namespace kvproxy
