// The pause and the log line of a failed accept.
#include "common/AcceptBackoff.h"

#include <utility>

#include <boost/asio/error.hpp>

#include "common/AsioTimer.h"
#include "common/FarloLog.h"

namespace kvproxy {

AcceptBackoff::AcceptBackoff(boost::asio::io_context& io)
    : m_timer(std::make_shared<AsioTimer>(io)), m_round(std::make_shared<uint64_t>(0))
{
}

AcceptBackoff::~AcceptBackoff()
{
    stop();
}

// Returns false for an aborted accept, which means the listener was closed and must not be
// retried. True means acceptAgain runs after the pause, unless stop comes first.
bool AcceptBackoff::failed(const boost::system::error_code& error, const char* listener,
                           std::function<void()> acceptAgain)
{
    if (error == boost::asio::error::operation_aborted) {
        return false;
    }
    const uint32_t pause = m_pause.failed().count(); // in ticks
    // Ticks are 1/1024 s, so a pause of 512 ticks is logged as 500 ms.
    KV_LOG_ERROR("%s accept failed, error:%u message:%s; accepting again in %u ms", listener,
                 static_cast<unsigned>(error.value()), error.message().c_str(), pause * 1000 / 1024);
    m_timer->expires_after(AsioClock::duration(pause));
    std::weak_ptr<uint64_t> round = m_round;
    m_timer->async_wait(
        [round, expected = *m_round, acceptAgain = std::move(acceptAgain)](const boost::system::error_code& waited) {
            // cancel cannot recall a wait that has already expired and is queued. The round number
            // catches that case, and the weak pointer catches a destroyed AcceptBackoff.
            const std::shared_ptr<uint64_t> current = round.lock();
            if (!waited && current && *current == expected) {
                acceptAgain();
            }
        });
    return true;
}

void AcceptBackoff::stop()
{
    ++*m_round;
    m_timer->cancel();
    m_pause.reset();
}

} // namespace kvproxy
