// The direct reachability test of a game server (see the header).
#include "ping/detector/DirectGameConnectivity.h"

#include "ping/pinger/IcmpPinger.h"

namespace kvproxy {

// Turns one ping outcome into one callback: start arms the callback and the pinger, onPingResult
// uses the callback up so that later pings report nothing, and stop drops both.
DirectGameConnectivity::DirectGameConnectivity(const std::shared_ptr<boost::asio::io_context>& io, std::string address)
    : m_address(std::move(address)), m_pinger(std::make_shared<IcmpPinger>(io, m_address, kIntervalMs))
{
}

void DirectGameConnectivity::start(ResultCallback callback)
{
    m_resultCallback = std::move(callback);
    if (m_pinger) {
        m_pinger->start([self = shared_from_this()](int32_t delay) { self->onPingResult(delay); });
    }
}

void DirectGameConnectivity::onPingResult(int64_t delay)
{
    if (!m_resultCallback) {
        return;
    }
    const ResultCallback callback = std::move(m_resultCallback);
    // Cleared by hand, as a moved-from function has no defined content; done before the call so
    // that the callback may stop or rearm this object.
    m_resultCallback = nullptr;
    callback(delay != -1, m_address);
}

void DirectGameConnectivity::stop()
{
    if (m_pinger) {
        m_pinger->stop();
        m_pinger.reset();
    }
    m_resultCallback = nullptr;
}

} // namespace kvproxy
