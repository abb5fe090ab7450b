// The UDP connectivity probe (see the header).
#include "ping/connectivity/UdpConnectivityPing.h"

#include "common/FarloLog.h"
#include "ping/connectivity/ConnectivityResult.h"

namespace proxyPing {

void UdpConnectivityPing::init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
                               ConnectivityResultCallback callback, uint8_t pingTimes, const ProbeSettings& settings)
{
    m_resultCallback = std::move(callback);
    m_io = std::move(io);
    m_retries = pingTimes;
    m_ip = ip;
    m_remotePort = port;
    m_settings = settings;
    m_timer = std::make_unique<boost::asio::steady_timer>(*m_io);
    m_isSuccess = false;
}

bool UdpConnectivityPing::start()
{
    if (!m_io) {
        return true;
    }
    try {
        // A new socket per attempt, so a late answer to an earlier attempt is never read.
        m_socket = std::make_unique<boost::asio::ip::udp::socket>(*m_io);
        m_socket->open(boost::asio::ip::udp::v4());
        KV_LOG_DEBUG("udp ping bind ip %s", m_settings.localAddress.c_str());
        if (!m_settings.localAddress.empty()) {
            m_socket->bind({boost::asio::ip::make_address(m_settings.localAddress), 0});
        }
        m_socket->connect({boost::asio::ip::make_address(m_ip), m_remotePort});
        m_sendTime = probeTime();
        const std::string request = connectivityRequest(m_sendTime, m_ip);
        m_sendLength = static_cast<uint16_t>(request.size());
        const std::vector<uint8_t> datagram = encodeProbe(kProbeConnectivity, request, m_settings.identity);
        boost::system::error_code sendError;
        m_socket->send(boost::asio::buffer(datagram), 0, sendError);
        if (sendError) {
            KV_LOG_ERROR("udp ping failed, error message:%s", sendError.message().c_str());
        }
        auto buffer = std::make_shared<std::vector<uint8_t>>(datagram.size());
        m_socket->async_receive(boost::asio::buffer(*buffer),
                                [self = shared_from_this(), buffer](const boost::system::error_code& ec,
                                                                    std::size_t n) { self->onRead(buffer, ec, n); });
    } catch (const std::exception& e) {
        KV_LOG_DEBUG("udp ping %s:%d failed, error:%s.", m_ip.c_str(), m_remotePort, e.what());
    }
    armTimer();
    return true;
}

void UdpConnectivityPing::armTimer()
{
    if (!m_timer) {
        return;
    }
    m_timer->expires_after(std::chrono::milliseconds(500));
    m_timer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->onRecvTimeout(ec); });
}

void UdpConnectivityPing::onRead(const std::shared_ptr<std::vector<uint8_t>>& buffer,
                                 const boost::system::error_code& ec, std::size_t n)
{
    if (ec) {
        KV_LOG_DEBUG("udp ping read message failed, error:%u, message:%s", static_cast<unsigned>(ec.value()),
                     ec.message().c_str());
        return;
    }
    const char* failure =
        replyFailure(checkProbeReply(buffer->data(), n, m_sendLength, m_sendTime, m_settings.identity));
    m_isSuccess = failure[0] == '\0';
    reportResult(failure);
}

void UdpConnectivityPing::onRecvTimeout(const boost::system::error_code& ec)
{
    if (ec || m_isSuccess) {
        return;
    }
    if (m_retries != 0) {
        start();
        --m_retries;
        return;
    }
    reportResult("recv msg timeout");
}

void UdpConnectivityPing::reportResult(const std::string& error)
{
    if (m_timer) {
        m_timer->cancel();
    }
    if (!m_resultCallback) {
        return;
    }
    ConnectivityResultCallback callback = std::move(m_resultCallback);
    m_resultCallback = nullptr;
    callback(connectivityResult(m_ip, m_remotePort, "udp", m_isSuccess, error), shared_from_this());
}

void UdpConnectivityPing::stop()
{
    m_socket.reset();
    m_timer.reset();
    m_io.reset();
}

} // namespace proxyPing
