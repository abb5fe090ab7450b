// The UDP ping (see the header).
#include "ping/proxy/UdpPing.h"

#include "common/FarloLog.h"

namespace proxyPing {

// Connects a UDP socket, sends one probe and turns the first read into a report. The steps run as
// a chain: init opens the socket, start connects, onConnect sends and then posts the single read,
// and onRead reports. Calling stop ends the chain at whichever step is pending.
void UdpPing::init(boost::asio::io_context& io, const std::string& address, uint16_t port, int id, PINGTYPE type,
                   PingCallback callback)
{
    m_reporter.set(id, type, std::move(callback));
    m_address = address;
    m_port = port;
    m_socket = std::make_unique<boost::asio::ip::udp::socket>(io);
    // The socket takes the peer's family; an address that does not parse fails at start.
    boost::system::error_code error;
    const boost::asio::ip::udp::endpoint peer(boost::asio::ip::make_address(address, error), port);
    // Text that does not parse leaves a default address, which is IPv4, so the open still has a
    // family.
    m_socket->open(peer.protocol());
}

bool UdpPing::start()
{
    if (!m_socket) {
        return true;
    }
    const auto address = boost::asio::ip::make_address(m_address);
    // A UDP connect exchanges no packets; it only fixes the peer, so that send needs no address
    // and the read takes datagrams from that peer alone.
    m_socket->async_connect({address, m_port},
                            [self = shared_from_this()](const boost::system::error_code& e) { self->onConnect(e); });
    return true;
}

void UdpPing::onConnect(const boost::system::error_code& error)
{
    if (error) {
        KV_LOG_INFO("udp ping  connect to tcp server failed, code:%d, message:%s", error.value(),
                    error.message().c_str());
        m_reporter.report(PING_CALLBACK_FAILED);
        stop();
        return;
    }
    // A connect that completed before stop can still arrive here without an error.
    if (!m_socket) {
        return;
    }
    boost::system::error_code sendError;
    m_socket->send(boost::asio::buffer("KV", 2), 0, sendError);
    if (sendError) {
        KV_LOG_ERROR("udp ping failed, error message:%s", sendError.message().c_str());
    }
    m_socket->async_receive(
        boost::asio::buffer(m_buffer),
        [self = shared_from_this()](const boost::system::error_code& e, size_t) { self->onRead(e); });
}

void UdpPing::onRead(const boost::system::error_code& error)
{
    if (error) {
        m_reporter.report(PING_CALLBACK_FAILED);
        KV_LOG_DEBUG("udp ping read message failed, error: %d, message:", error.value());
        return;
    }
    m_reporter.report(PING_CALLBACK_SUCCESS);
}

void UdpPing::stop()
{
    // Closing makes a pending read end with an error, which onRead would pass on as a failure.
    m_reporter.clear();
    closePingSocket(m_socket);
}

} // namespace proxyPing
