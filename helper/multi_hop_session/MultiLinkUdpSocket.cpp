/*
 * Carries one link's datagrams over a plain UDP socket, over KCP on that socket or through a
 * tunnel client, and sorts what comes back into connect verdicts, probe answers and payload. Calls
 * follow an order: open stores the endpoint and callbacks, attachUdpTunnel or enableKcp may then
 * choose the carrier, sendConnectMsg sends and keeps the connect message, and checkConnect is
 * repeated until it returns true. m_connected splits the receive path: before it is set datagrams
 * go to handleReply, afterwards to handleData, through m_kcp if there is one.
 */
#include "multi_hop_session/MultiLinkUdpSocket.h"

#include <boost/asio/post.hpp>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "multi_hop_session/HopDataFrames.h"
#include "multi_hop_session/HopDataHeader.h"
#include "multi_hop_session/prot/hop_wire.h"
#include "session/DirectSocket.h"
#include "session/KcpUdpClient.h"
#include "session/WholeDatagram.h"
#include "udptunnel/UdpTunnelClient.h"

namespace kvproxy {

using boost::asio::ip::udp;

MultiLinkUdpSocket::~MultiLinkUdpSocket()
{
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
    }
}

void MultiLinkUdpSocket::open(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& remote,
                              ReceiveCallback onReceive, CloseCallback onClose, bool useUdpTunnel)
{
    m_io = &io;
    m_remote = remote;
    m_onReceive = std::move(onReceive);
    m_onClose = std::move(onClose);
    // No socket is made here for a tunnel link; m_io is already stored because attachUdpTunnel
    // refuses to work without it.
    if (useUdpTunnel) {
        return;
    }
    const udp::endpoint peer = m_remote->udpEndpoint();
    auto socket = std::make_shared<udp::socket>(io);
    socket->open(peer.protocol());
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The callback needs a descriptor that exists but is not yet bound or connected, so it runs
    // between open and bind.
    if (config->m_socketCallback) {
        config->m_socketCallback(socket->native_handle(), m_remote->tag() != 0);
    }
    // Bind has to precede connect, which would otherwise choose the local address itself. Port 0
    // leaves the port to the system.
    if (!config->m_localaddress.empty()) {
        socket->bind(udp::endpoint(boost::asio::ip::make_address(config->m_localaddress), 0));
    }
    socket->connect(peer);
    // Stored only after connect succeeded: if a step above throws, the link still has no socket.
    m_socket = socket;
    startRead(nullptr);
}

void MultiLinkUdpSocket::openFakeTcp(boost::asio::io_context& /*io*/,
                                     const std::shared_ptr<EndPointAdapter>& /*remote*/, ReceiveCallback /*onReceive*/,
                                     CloseCallback /*onClose*/)
{
    // No fake-TCP transport exists: the link stays inert (it has no io_context either, so no
    // multiplexed client or KCP can be attached to it).
}

// The handler holds a strong reference, so a pending read keeps the link alive until close or
// cancel ends it.
void MultiLinkUdpSocket::startRead(BufferPtr buffer)
{
    if (!m_socket) {
        return;
    }
    // Each datagram whole, whatever its size: an answer longer than a frame is never cut.
    auto self = shared_from_this();
    asyncReceiveWhole(m_socket, buffer, [self](const boost::system::error_code& error, const BufferPtr& frame) {
        self->onRead(frame, error, frame->size());
    });
}

void MultiLinkUdpSocket::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        KV_LOG_TRACE("multi link tunnel udp read message failed, error:%u message:%s",
                     static_cast<unsigned>(error.value()), error.message().c_str());
        // would_block only means that nothing was there to read, so the loop goes on. Other
        // errors, including the abort caused by close, end it.
        if (error == boost::asio::error::would_block && m_socket) {
            startRead(buffer);
        }
        return;
    }
    buffer->setSize(bytes);
    if (!m_connected.load()) {
        if (handleReply(buffer)) {
            startRead(buffer);
        }
        return;
    }
    if (m_kcp) {
        m_kcp->input(buffer);
    } else {
        handleData(buffer);
    }
    // The receive callback copies what it keeps: the buffer is reused for the next datagram.
    startRead(buffer);
}

// True means keep waiting: junk and incomplete replies must not end the read loop, since the real
// verdict may still follow.
bool MultiLinkUdpSocket::handleReply(const BufferPtr& buffer)
{
    const hop::DataReply reply = hop::readDataReply({buffer->data(), buffer->size()});
    switch (reply.status) {
    case hop::DataReply::Status::NotReply:
        // Each byte is read only if the datagram has it. The bytes 05 12 34 log magic 4660
        // (0x1234) and flag 5.
        KV_LOG_ERROR("invaild udp data header, magic:%d, flag:%d",
                     buffer->size() >= 3 ? (buffer->data()[1] << 8) | buffer->data()[2] : 0,
                     buffer->size() >= 1 ? buffer->data()[0] : 0);
        return true;
    case hop::DataReply::Status::NeedMore:
        return true; // a reply longer than the datagram, or shorter than its header: dropped
    case hop::DataReply::Status::Accepted:
        if (!m_connected.exchange(true)) {
            m_pendingConnect.reset();
        }
        return true;
    case hop::DataReply::Status::Refused:
        break;
    }
    // With the stored message gone, the next checkConnect resends nothing and returns true. Only
    // the close code also disables the link and reports its end.
    m_pendingConnect.reset();
    if (reply.hasError && reply.code == hop::kDataClose) {
        m_disabled = true;
        reportClosed();
    }
    return false;
}

void MultiLinkUdpSocket::handleData(const BufferPtr& buffer)
{
    const uint8_t* bytes = buffer->data();
    const size_t size = buffer->size();
    // Probes are tested before the length check, so a short answer is not rejected as a bad
    // header. One that m_probes does not accept goes on as ordinary data.
    if (LinkProbes::isProbe(bytes, size) && m_probes.answered(bytes[2], LinkProbes::nowMs())) {
        return;
    }
    if (size <= 5) {
        KV_LOG_ERROR("invaild UDP header length:%d", static_cast<int>(size));
        return;
    }
    // After connecting, a hop data header marks a relay reply, never payload. A second acceptance,
    // such as the answer to a resent connect message, is dropped here.
    if (decodeHopDataHeader({bytes, size}).status == HopDataHeaderView::Status::Header) {
        const hop::DataReply reply = hop::readDataReply({bytes, size});
        if (reply.status == hop::DataReply::Status::Refused && reply.hasError) {
            if (reply.code == hop::kDataClose) {
                m_disabled = true;
                reportClosed();
            }
            m_pendingConnect.reset();
        }
        return;
    }
    // After close both carriers are null, so a tunnel packet posted earlier but run later is not
    // delivered.
    if ((m_tunnelClient || m_socket) && m_onReceive) {
        m_onReceive(buffer);
    }
}

void MultiLinkUdpSocket::onTunnelMessage(const BufferPtr& buffer)
{
    if (m_connected.load()) {
        handleData(buffer);
    } else {
        handleReply(buffer);
    }
}

// Must run while the carrier still exists, because linkId reads the id from it.
void MultiLinkUdpSocket::reportClosed()
{
    if (m_onClose) {
        m_onClose(linkId());
    }
}

// Does not call m_onClose. Each pointer is reset once its carrier has ended, so a second call does
// nothing.
void MultiLinkUdpSocket::close()
{
    if (m_socket) {
        boost::system::error_code error;
        m_socket->close(error);
        m_socket.reset();
    }
    if (m_kcp) {
        m_kcp->stop();
        m_kcp.reset();
    }
    if (m_tunnelClient) {
        m_tunnelClient->freeTunnelId();
        m_tunnelClient.reset();
    }
}

void MultiLinkUdpSocket::cancel()
{
    if (m_socket) {
        boost::system::error_code error;
        m_socket->cancel(error);
        if (error) {
            KV_LOG_ERROR("cancel udp socket failed:%s", error.message().c_str());
        }
    }
    if (m_kcp) {
        m_kcp->cancelTimer();
    }
}

size_t MultiLinkUdpSocket::sendRaw(const BufferPtr& buffer)
{
    // The tunnel client comes first, and its result is not looked at: the full buffer size is
    // returned.
    if (m_tunnelClient) {
        m_tunnelClient->sendMsg(buffer);
        return buffer->size();
    }
    if (!m_socket) {
        return 0;
    }
    if (m_kcp) {
        return m_kcp->send(buffer);
    }
    return m_socket->send(boost::asio::buffer(buffer->data(), buffer->size()));
}

uint64_t MultiLinkUdpSocket::sendMsg(const BufferPtr& buffer)
{
    try {
        uint8_t* bytes = buffer->data();
        // Probes go out even on a disabled link, so its statistics continue. Byte 1 is rewritten
        // in the caller's buffer: 0x80 when disabled, 0xC0 otherwise, both keeping the 0x80 probe
        // bit. The time is noted before sending, and 0 is returned instead of the probe's size.
        if (LinkProbes::isProbe(bytes, buffer->size())) {
            m_probes.sent(bytes[2], LinkProbes::nowMs());
            bytes[1] = m_disabled ? 0x80 : 0xC0;
            sendRaw(buffer);
            return 0;
        }
        if (m_disabled) {
            return 0;
        }
        return sendRaw(buffer);
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("multi link tunnel send udp msg failed, message:%s", error.what());
        return 0;
    }
}

// Goes straight to the socket even when KCP is on, matching onRead, which bypasses KCP until the
// link is connected. The tunnel path returns 0 although it sends, so 0 does not by itself mean
// failure.
uint64_t MultiLinkUdpSocket::sendConnectMsg(const BufferPtr& buffer)
{
    if (m_tunnelClient) {
        m_tunnelClient->sendConnectMsg(buffer);
        m_pendingConnect = buffer;
        return 0;
    }
    if (!m_socket) {
        return 0;
    }
    boost::system::error_code error;
    const size_t sent = m_socket->send(boost::asio::buffer(buffer->data(), buffer->size()), 0, error);
    if (error) {
        KV_LOG_ERROR("multi link tunnel send connect udp msg failed, message:%s", error.message().c_str());
        return 0;
    }
    m_pendingConnect = buffer;
    return sent;
}

// False means a resend was tried and another check is needed. With no reply, calls one to four
// resend and raise the count from 0 to 4; the fifth disables the link, reports it and returns
// true.
bool MultiLinkUdpSocket::checkConnect()
{
    if (!m_connected.load() && m_connectRetries >= kConnectRetries) {
        m_disabled = true;
        reportClosed();
        return true;
    }
    if (!m_connected.load() && m_pendingConnect && (m_tunnelClient || m_socket)) {
        try {
            if (m_tunnelClient) {
                m_tunnelClient->sendConnectMsg(m_pendingConnect);
            } else {
                m_socket->send(boost::asio::buffer(m_pendingConnect->data(), m_pendingConnect->size()));
            }
        } catch (const std::exception& error) {
            KV_LOG_ERROR("multi link tunnel check udp connect failed, message:%s", error.what());
        }
        // An attempt that threw counts too, so a failing socket cannot prolong the checks.
        ++m_connectRetries;
        return false;
    }
    ++m_connectRetries;
    return true;
}

// The id follows the current carrier: tunnel id, else socket descriptor, else 0xFFFFFFFF, which is
// also the value after close.
uint32_t MultiLinkUdpSocket::linkId()
{
    if (m_tunnelClient) {
        return m_tunnelClient->tunnelId();
    }
    if (m_socket) {
        return static_cast<uint32_t>(m_socket->native_handle());
    }
    return 0xFFFFFFFFu;
}

std::string MultiLinkUdpSocket::remoteAddress()
{
    return m_remote ? m_remote->addressText() : std::string();
}

void MultiLinkUdpSocket::attachUdpTunnel(const std::string& connectId, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (m_tunnelClient || !m_io) {
        return;
    }
    // The multiplexed tunnel delivers on its own thread: each packet is posted to the engine
    // thread, where the link lives.
    boost::asio::io_context* io = m_io;
    // The link owns the client, so a strong reference in its callback would form a cycle. Packets
    // that arrive after the link is gone are dropped.
    std::weak_ptr<MultiLinkUdpSocket> weak = shared_from_this();
    m_tunnelClient = std::make_shared<UdpTunnelClient>(connectId, remote->addressText(), remote->port(), m_socket,
                                                       [io, weak](const BufferPtr& packet) {
                                                           boost::asio::post(*io, [weak, packet] {
                                                               if (auto self = weak.lock()) {
                                                                   self->onTunnelMessage(packet);
                                                               }
                                                           });
                                                       });
    m_tunnelClient->allocateTunnelId();
}

void MultiLinkUdpSocket::enableKcp(uint32_t conversation, uint16_t mtu)
{
    if (!m_socket) {
        return;
    }
    if (!m_kcp) {
        m_kcp = std::make_shared<KcpUdpClient>(m_remote ? m_remote->gameId() : 0);
    }
    // Weak for the same ownership reason. Messages skip handleReply because m_kcp gets input only
    // once connected.
    std::weak_ptr<MultiLinkUdpSocket> weak = shared_from_this();
    if (!m_kcp->start(conversation, m_socket, mtu, [weak](const BufferPtr& message) {
            if (auto self = weak.lock()) {
                self->handleData(message);
            }
        })) {
        // Without m_kcp, sendRaw and onRead fall back to plain datagrams.
        m_kcp->stop();
        m_kcp.reset();
    }
}

} // namespace kvproxy
