// What the connectivity probes share (see the header).
#include "ping/connectivity/ConnectivityProbe.h"

#include "common/ClientConfigure.h"
#include "ping/connectivity/ConnectivityResult.h"

namespace proxyPing {

void ConnectivityProbe::initProbe(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
                                  ConnectivityResultCallback callback, uint32_t retries, const ProbeSettings& settings)
{
    m_resultCallback = std::move(callback);
    m_isSuccess = false;
    m_io = std::move(io);
    m_ip = ip;
    m_port = port;
    m_retries = retries;
    m_settings = settings;
    m_localAddress = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_localaddress;
    m_timer = std::make_unique<boost::asio::steady_timer>(*m_io);
}

std::vector<uint8_t> ConnectivityProbe::nextRequest()
{
    // Overwritten by each attempt, so a reply is checked against the newest request only.
    m_sendTime = probeTime();
    const std::string request = connectivityRequest(m_sendTime, m_ip);
    // The length of the JSON text, not of the encoded datagram returned below.
    m_sendLength = static_cast<uint16_t>(request.size());
    return encodeProbe(kProbeConnectivity, request, m_settings.identity);
}

// Any reply ends the probe: an empty failure text means success, anything else is reported as the
// error, with no further attempt.
void ConnectivityProbe::onReply(const uint8_t* reply, std::size_t size)
{
    const char* failure = replyFailure(checkProbeReply(reply, size, m_sendLength, m_sendTime, m_settings.identity));
    m_isSuccess = failure[0] == '\0';
    reportResult(failure);
}

void ConnectivityProbe::reportResult(const std::string& error)
{
    if (m_timer) {
        m_timer->cancel();
    }
    if (!m_resultCallback) {
        return;
    }
    // Moved out and cleared before the call, so a call made from within the callback finds nothing
    // to deliver. The explicit null is needed because a moved-from std::function has no specified
    // state.
    const ConnectivityResultCallback callback = std::move(m_resultCallback);
    m_resultCallback = nullptr;
    callback(connectivityResult(m_ip, m_port, m_protocol, m_isSuccess, error), shared_from_this());
}

void ConnectivityProbe::releaseLoop()
{
    // The timer is bound to the loop and must go first.
    m_timer.reset();
    m_io.reset();
}

} // namespace proxyPing
