// The TCP connectivity probe (see the header).
#include "ping/connectivity/TcpConnectivityPing.h"

#include <algorithm>

#include <boost/asio/write.hpp>

#include "common/FarloLog.h"
#include "ping/connectivity/ConnectivityResult.h"

namespace proxyPing {

namespace {

constexpr auto kWait = std::chrono::milliseconds(500);

} // namespace

void TcpConnectivityPing::init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
                               ConnectivityResultCallback callback, uint8_t pingTimes, bool isPublic,
                               const ProbeSettings& settings)
{
    m_resultCallback = std::move(callback);
    m_isSuccess = false;
    m_io = std::move(io);
    m_address = ip;
    m_port = port;
    m_isPublic = isPublic;
    m_settings = settings;
    m_retries = std::min<uint32_t>(pingTimes, 20);
    m_timer = std::make_unique<boost::asio::steady_timer>(*m_io);
}

bool TcpConnectivityPing::start()
{
    if (!m_io) {
        return true;
    }
    try {
        // A new socket per attempt: dropping the old one ends its connect with a cancellation.
        m_socket = std::make_unique<boost::asio::ip::tcp::socket>(*m_io);
        m_socket->open(boost::asio::ip::tcp::v4());
        if (!m_settings.localAddress.empty()) {
            m_socket->bind({boost::asio::ip::make_address(m_settings.localAddress), 0});
        }
        m_socket->set_option(boost::asio::ip::tcp::no_delay(true));
        m_socket->set_option(boost::asio::socket_base::keep_alive(false));
        m_socket->set_option(boost::asio::socket_base::linger(true, 0));
        const boost::asio::ip::tcp::endpoint peer(boost::asio::ip::make_address(m_address), m_port);
        m_socket->async_connect(
            peer, [self = shared_from_this()](const boost::system::error_code& ec) { self->onConnect(ec); });
    } catch (const std::exception& e) {
        KV_LOG_DEBUG("ping address:%s:%d failed, error message:%s", m_address.c_str(), m_port, e.what());
    }
    armTimer(&TcpConnectivityPing::onConnectTimeout);
    return true;
}

void TcpConnectivityPing::armTimer(void (TcpConnectivityPing::*handler)(const boost::system::error_code&))
{
    if (!m_timer) {
        return;
    }
    m_timer->expires_after(kWait);
    m_timer->async_wait(
        [self = shared_from_this(), handler](const boost::system::error_code& ec) { ((*self).*handler)(ec); });
}

void TcpConnectivityPing::onConnect(const boost::system::error_code& ec)
{
    if (ec) {
        KV_LOG_DEBUG("tcp ping connect to tcp server failed, error:%u, remote:%s:%d", static_cast<unsigned>(ec.value()),
                     m_address.c_str(), m_port);
        if (m_retries == 0) {
            reportResult(ec.message());
        }
        return;
    }
    if (m_isPublic) {
        m_isSuccess = true;
        reportResult("");
        return;
    }
    sendRequest();
    if (m_retries > 0) {
        --m_retries;
    }
}

void TcpConnectivityPing::sendRequest()
{
    try {
        m_sendTime = probeTime();
        const std::string request = connectivityRequest(m_sendTime, m_address);
        m_sendLength = static_cast<uint16_t>(request.size());
        const std::vector<uint8_t> datagram = encodeProbe(kProbeConnectivity, request, m_settings.identity);
        if (m_socket) {
            boost::asio::write(*m_socket, boost::asio::buffer(datagram));
            // The reply is the payload alone; a longer one is cut, a split one fails the check.
            m_readBuffer = std::make_shared<std::vector<uint8_t>>(datagram.size());
            m_socket->async_receive(boost::asio::buffer(*m_readBuffer),
                                    [self = shared_from_this(), buffer = m_readBuffer](
                                        const boost::system::error_code& ec, std::size_t n) { self->onRead(ec, n); });
        }
    } catch (const std::exception& e) {
        KV_LOG_ERROR("tcp connctivity ping failed, error message:%s", e.what());
    }
    armTimer(&TcpConnectivityPing::onRecvTimeout);
}

void TcpConnectivityPing::onRead(const boost::system::error_code& ec, std::size_t n)
{
    if (ec) {
        KV_LOG_DEBUG("tcp ping read message failed, error:%u, message:%s", static_cast<unsigned>(ec.value()),
                     ec.message().c_str());
        if (m_retries == 0) {
            reportResult(ec.message());
        }
        return;
    }
    const char* failure =
        replyFailure(checkProbeReply(m_readBuffer->data(), n, m_sendLength, m_sendTime, m_settings.identity));
    m_isSuccess = failure[0] == '\0';
    reportResult(failure);
}

void TcpConnectivityPing::onRecvTimeout(const boost::system::error_code& ec)
{
    if (m_isSuccess || ec) {
        return;
    }
    if (m_retries != 0) {
        sendRequest();
        --m_retries;
        return;
    }
    reportResult("recv msg timeout");
}

void TcpConnectivityPing::onConnectTimeout(const boost::system::error_code& ec)
{
    if (m_isSuccess || ec) {
        return;
    }
    if (m_retries != 0) {
        start();
        --m_retries;
        return;
    }
    reportResult("connect timeout");
}

void TcpConnectivityPing::reportResult(const std::string& error)
{
    if (m_timer) {
        m_timer->cancel();
    }
    if (!m_resultCallback) {
        return;
    }
    ConnectivityResultCallback callback = std::move(m_resultCallback);
    m_resultCallback = nullptr;
    callback(connectivityResult(m_address, m_port, "tcp", m_isSuccess, error), shared_from_this());
}

void TcpConnectivityPing::stop()
{
    // The socket and timer go before the event loop they belong to can.
    m_socket.reset();
    m_timer.reset();
    m_io.reset();
}

} // namespace proxyPing
