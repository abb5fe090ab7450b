// The TCP connect ping (see the header).
#include "ping/proxy/TcpPing.h"

#include <cerrno>
#include <cstring>

#include "common/FarloLog.h"
#include "platform/socket/SocketOptions.h"

namespace proxyPing {

std::string TcpPing::mobileInterface = "wwan0";

void TcpPing::init(boost::asio::io_context& io, const std::string& address, uint16_t port, int id, PINGTYPE type,
                   PingCallback callback)
{
    m_reporter.set(id, type, std::move(callback));
    m_address = address;
    m_port = port;
    m_socket = std::make_unique<boost::asio::ip::tcp::socket>(io);
    m_timer = std::make_unique<boost::asio::steady_timer>(io);
    // The socket takes the peer's family; an address that does not parse fails at start.
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint peer(boost::asio::ip::make_address(address, error), port);
    m_socket->open(peer.protocol(), error);
    if (error) {
        KV_LOG_ERROR("tcp ping open socket failed: %s", error.message().c_str());
        m_unusable = true;
        return;
    }
    if (type == PING_TYPE_MOBILE_TCP) {
        if (!platform::bindToDevice(m_socket->native_handle(), mobileInterface)) {
            // A socket not bound to the mobile interface would measure another link.
            KV_LOG_ERROR("setsockopt error: %s", std::strerror(errno));
            m_unusable = true;
        }
    } else if (!m_reporter.ask(PING_CALLBACK_SOCKET, m_socket->native_handle())) {
        stop();
        return;
    }
    m_socket->set_option(boost::asio::ip::tcp::no_delay(true), error);
    m_socket->set_option(boost::asio::socket_base::keep_alive(false), error);
    m_socket->set_option(boost::asio::socket_base::linger(true, 0), error);
}

bool TcpPing::start()
{
    if (!m_timer) {
        return true;
    }
    if (m_unusable) {
        m_reporter.report(PING_CALLBACK_FAILED);
        stop();
        return true;
    }
    if (m_socket) {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(m_address, error);
        if (error) {
            m_reporter.report(PING_CALLBACK_FAILED);
            stop();
            return true;
        }
        m_socket->async_connect(
            {address, m_port}, [self = shared_from_this()](const boost::system::error_code& e) { self->onConnect(e); });
    }
    m_timer->expires_after(kWait);
    m_timer->async_wait([self = shared_from_this()](const boost::system::error_code&) {
        // Expiry or cancellation: a report only while the callback is held (stop empties it).
        self->m_reporter.report(PING_CALLBACK_FAILED);
    });
    return true;
}

void TcpPing::onConnect(const boost::system::error_code& error)
{
    if (error) {
        KV_LOG_DEBUG("tcp ping onnect to tcp server failed, error:%u, message:%s, remote:%s:%d",
                     static_cast<unsigned>(error.value()), error.message().c_str(), m_address.c_str(), m_port);
    }
    m_reporter.report(error ? PING_CALLBACK_FAILED : PING_CALLBACK_SUCCESS);
    stop();
}

void TcpPing::stop()
{
    // The callback goes first: the cancelled wait and connect report nothing.
    m_reporter.clear();
    closePingSocket(m_socket);
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
}

} // namespace proxyPing
