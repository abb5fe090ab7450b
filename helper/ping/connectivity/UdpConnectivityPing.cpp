// The UDP connectivity probe (see the header).
#include "ping/connectivity/UdpConnectivityPing.h"

#include "common/FarloLog.h"

namespace proxyPing {

// Probes one UDP port in attempts that each end by a reply or a time-out. start opens a socket,
// sends a request and leaves a receive and a timer pending. A reply goes to onReply of the base
// class, while onRecvTimeout either calls start again or reports the failure. m_retries and
// m_isSuccess, kept in the base class, link the attempts.
void UdpConnectivityPing::init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip, uint16_t port,
                               ConnectivityResultCallback callback, uint8_t pingTimes, const ProbeSettings& settings)
{
    initProbe(std::move(io), ip, port, std::move(callback), pingTimes, settings);
}

bool UdpConnectivityPing::start()
{
    if (!m_io) {
        return true;
    }
    try {
        // A new socket per attempt, so a late answer to an earlier attempt is never read.
        m_socket = std::make_unique<boost::asio::ip::udp::socket>(*m_io);
        const boost::asio::ip::udp::endpoint peer(boost::asio::ip::make_address(m_ip), m_port);
        m_socket->open(peer.protocol());
        KV_LOG_DEBUG("udp ping bind ip %s", m_localAddress.c_str());
        if (!m_localAddress.empty()) {
            m_socket->bind({boost::asio::ip::make_address(m_localAddress), 0});
        }
        // On UDP this sends nothing. It fixes the peer, so send needs no address and datagrams
        // from other senders are not delivered to this socket.
        m_socket->connect(peer);
        const std::vector<uint8_t> datagram = nextRequest();
        // With an error code send does not throw, so the receive below is still set up and the
        // attempt runs to its time-out.
        boost::system::error_code sendError;
        m_socket->send(boost::asio::buffer(datagram), 0, sendError);
        if (sendError) {
            KV_LOG_ERROR("udp ping failed, error message:%s", sendError.message().c_str());
        }
        // The reply is the payload without the 6-byte header, so the request's size is room
        // enough. The handler's shared pointer keeps the buffer alive while the receive is
        // pending.
        auto buffer = std::make_shared<std::vector<uint8_t>>(datagram.size());
        m_socket->async_receive(boost::asio::buffer(*buffer),
                                [self = std::static_pointer_cast<UdpConnectivityPing>(shared_from_this()),
                                 buffer](const boost::system::error_code& ec, std::size_t n) {
                                    if (ec) {
                                        KV_LOG_DEBUG("udp ping read message failed, error:%u, message:%s",
                                                     static_cast<unsigned>(ec.value()), ec.message().c_str());
                                        return; // the attempt ends at its time-out
                                    }
                                    self->onReply(buffer->data(), n);
                                });
    } catch (const std::exception& e) {
        KV_LOG_DEBUG("udp ping %s:%d failed, error:%s.", m_ip.c_str(), m_port, e.what());
    }
    // Armed outside the try block: an attempt that failed to open, bind or connect also reaches
    // onRecvTimeout, which retries or reports.
    armTimer(&UdpConnectivityPing::onRecvTimeout);
    return true;
}

void UdpConnectivityPing::onRecvTimeout(const boost::system::error_code& ec)
{
    // An error means the wait was cancelled, not that time ran out.
    if (ec || m_isSuccess) {
        return;
    }
    // With m_retries at 2, two time-outs start further attempts (2 to 1, 1 to 0) and the third
    // reports.
    if (m_retries != 0) {
        start();
        --m_retries;
        return;
    }
    reportResult("recv msg timeout");
}

void UdpConnectivityPing::stop()
{
    // Destroying the socket cancels a pending receive, whose handler then only logs. It goes
    // before releaseLoop because it depends on the loop.
    m_socket.reset();
    releaseLoop();
}

} // namespace proxyPing
