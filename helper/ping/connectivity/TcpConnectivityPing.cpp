// The TCP connectivity probe (see the header).
#include "ping/connectivity/TcpConnectivityPing.h"

#include <algorithm>

#include <boost/asio/write.hpp>

#include "common/FarloLog.h"

namespace proxyPing {

std::shared_ptr<TcpConnectivityPing> TcpConnectivityPing::self()
{
    return std::static_pointer_cast<TcpConnectivityPing>(shared_from_this());
}

void TcpConnectivityPing::init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
                               ConnectivityResultCallback callback, uint8_t pingTimes, bool isPublic,
                               const ProbeSettings& settings)
{
    initProbe(std::move(io), ip, port, std::move(callback), std::min<uint32_t>(pingTimes, 20), settings);
    m_isPublic = isPublic;
}

bool TcpConnectivityPing::start()
{
    if (!m_io) {
        return true;
    }
    try {
        // A new socket per attempt: dropping the old one ends its connect with a cancellation.
        m_socket = std::make_unique<boost::asio::ip::tcp::socket>(*m_io);
        const boost::asio::ip::tcp::endpoint peer(boost::asio::ip::make_address(m_ip), m_port);
        m_socket->open(peer.protocol());
        if (!m_localAddress.empty()) {
            m_socket->bind({boost::asio::ip::make_address(m_localAddress), 0});
        }
        m_socket->set_option(boost::asio::ip::tcp::no_delay(true));
        m_socket->set_option(boost::asio::socket_base::keep_alive(false));
        m_socket->set_option(boost::asio::socket_base::linger(true, 0));
        m_socket->async_connect(peer, [self = self()](const boost::system::error_code& ec) { self->onConnect(ec); });
    } catch (const std::exception& e) {
        KV_LOG_DEBUG("ping address:%s:%d failed, error message:%s", m_ip.c_str(), m_port, e.what());
    }
    armTimer(&TcpConnectivityPing::onConnectTimeout);
    return true;
}

void TcpConnectivityPing::onConnect(const boost::system::error_code& ec)
{
    if (ec) {
        KV_LOG_DEBUG("tcp ping connect to tcp server failed, error:%u, remote:%s:%d", static_cast<unsigned>(ec.value()),
                     m_ip.c_str(), m_port);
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
        const std::vector<uint8_t> datagram = nextRequest();
        if (m_socket) {
            boost::asio::write(*m_socket, boost::asio::buffer(datagram));
            // Each receive reads into a buffer of its own: after a resend the earlier receive is
            // still pending, and the reply completes it, not the later one. The reply is the
            // payload alone; a longer one is cut, a split one fails the check.
            auto buffer = std::make_shared<std::vector<uint8_t>>(datagram.size());
            m_socket->async_receive(boost::asio::buffer(*buffer),
                                    [self = self(), buffer](const boost::system::error_code& ec, std::size_t n) {
                                        self->onRead(*buffer, ec, n);
                                    });
        }
    } catch (const std::exception& e) {
        KV_LOG_ERROR("tcp connctivity ping failed, error message:%s", e.what());
    }
    armTimer(&TcpConnectivityPing::onRecvTimeout);
}

void TcpConnectivityPing::onRead(const std::vector<uint8_t>& buffer, const boost::system::error_code& ec, std::size_t n)
{
    if (ec) {
        KV_LOG_DEBUG("tcp ping read message failed, error:%u, message:%s", static_cast<unsigned>(ec.value()),
                     ec.message().c_str());
        if (m_retries == 0) {
            reportResult(ec.message());
        }
        return;
    }
    onReply(buffer.data(), n);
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

void TcpConnectivityPing::stop()
{
    // The socket and timer go before the event loop they belong to can.
    m_socket.reset();
    releaseLoop();
}

} // namespace proxyPing
