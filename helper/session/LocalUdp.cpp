/*
 * Moves one UDP flow between its session and a plain socket, in a bound or connected mode that
 * init picks once. Session data leaves through sendMsg, which refuses it until m_ready is set.
 * Network datagrams arrive through readData, whose handlers pass them to the session and then call
 * readData again, so the loop feeds itself. The session is held weakly and locked for each use,
 * while reads in flight keep the transport alive through `self`. close drops m_socket, and the
 * null checks then stop the loop and refuse further sends.
 */
#include "session/LocalUdp.h"

#include <arpa/inet.h>

#include <cerrno>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "session/WholeDatagram.h"

namespace kvproxy {

using boost::asio::ip::udp;

namespace {

constexpr uint16_t kDnsPort = 53;

// The dotted IPv4 text as a host-order address; none for any other text.
bool hostOrderAddress(const std::string& text, uint32_t& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return false;
    }
    address = ntohl(parsed.s_addr);
    return true;
}

} // namespace

void LocalUdp::init(boost::asio::io_context& io, const EndPointAdapter& endpoint, const std::string& dnsServer,
                    const DirectSocketSettings& settings)
{
    m_endpoint = endpoint;
    m_dnsServer = dnsServer;
    uint32_t dnsAddress = 0;
    // The redirect has to come before m_remote is built, since m_remote is derived from
    // m_endpoint. Only the address changes, the port stays 53, and getEndPoint reports the DNS
    // server from then on. A server text that does not parse leaves the destination as the client
    // chose it.
    if (m_endpoint.port() == kDnsPort && !m_dnsServer.empty() && hostOrderAddress(m_dnsServer, dnsAddress)) {
        m_endpoint.setIpv4HostOrder(dnsAddress);
    }
    m_remote = udp::endpoint(endpointAddress(m_endpoint), m_endpoint.port());
    m_socket = std::make_shared<udp::socket>(io);
    m_socket->open(udp::v4());
    // Needs the descriptor that open created, and runs before bind or connect so that whatever the
    // callback does to the socket is in place before the first datagram.
    if (settings.protect) {
        settings.protect(m_socket->native_handle(), m_endpoint.tag());
    }
    onOpened();
    auto self = shared_from_this();
    // Bound mode has no connect to wait for, so it is ready at once. Port 0 lets the system pick a
    // free local port.
    if (!settings.bindAddress.empty()) {
        m_bound = true;
        m_ready = true;
        m_socket->bind(udp::endpoint(boost::asio::ip::make_address(settings.bindAddress), 0));
    } else {
        // Connecting a UDP socket exchanges no packets; it fixes the peer, so later sends need no
        // address and the kernel drops datagrams from other senders. m_ready stays false until
        // onConnect runs.
        m_socket->async_connect(m_remote, [self](const boost::system::error_code& error) { self->onConnect(error); });
    }
    readData(BufferPtr());
}

void LocalUdp::onConnect(const boost::system::error_code& error)
{
    // Ready whatever the outcome: after a failure the sends fail on the socket and are logged.
    m_ready = true;
    auto session = m_session.lock();
    // Client input is started only now because sendMsg would have refused anything read before
    // m_ready was set.
    if (session && !error) {
        session->startInputRead();
        readData(BufferPtr());
        return;
    }
    if (session) {
        session->cancel();
    }
    // Also reached when the connect succeeded but the session is already gone; the log then shows
    // code 0 and a null session.
    KV_LOG_ERROR("local connect to udp server failed, code:%d, message:%s session:%p", error.value(),
                 error.message().c_str(), static_cast<void*>(session.get()));
}

size_t LocalUdp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (!m_socket || !m_ready || !buffer) {
        KV_LOG_DEBUG("send local message failed, udp socket is null");
        return 0;
    }
    boost::system::error_code error;
    size_t sent = 0;
    const auto bytes = boost::asio::buffer(buffer->data(), buffer->size());
    // In bound mode a named remote wins over m_remote. In connected mode `remote` is ignored, as
    // the peer was fixed in init.
    if (m_bound && remote) {
        uint32_t dnsAddress = 0;
        if (remote->port() == kDnsPort && !m_dnsServer.empty() && hostOrderAddress(m_dnsServer, dnsAddress)) {
            // Writes into the caller's own endpoint object, so the caller sees the DNS server's
            // address after the call.
            remote->setIpv4HostOrder(dnsAddress);
        }
        sent = m_socket->send_to(bytes, udp::endpoint(endpointAddress(*remote), remote->port()), 0, error);
    } else if (m_bound) {
        sent = m_socket->send_to(bytes, m_remote, 0, error);
    } else {
        sent = m_socket->send(bytes, 0, error);
    }
    // A socket error looks the same to the caller as a refusal: 0 bytes taken.
    if (error) {
        KV_LOG_DEBUG("send local udp msg failed, message:%s", error.message().c_str());
        return 0;
    }
    // A datagram of no bytes that left counts as one byte taken: 0 says the datagram was not taken.
    return buffer->empty() ? 1 : sent;
}

void LocalUdp::readData(const BufferPtr& buffer)
{
    if (!m_socket) {
        return;
    }
    // Each datagram is read whole, whatever its size (a server's answer may be far longer than a
    // frame); a first read gets a frame of its own.
    auto self = shared_from_this();
    if (m_bound) {
        // The receive fills this endpoint when it completes, so it must outlive this call; the
        // handler's capture keeps it alive. Each read gets a new one.
        auto sender = std::make_shared<udp::endpoint>();
        asyncReceiveWholeFrom(m_socket, buffer, sender,
                              [self, sender](const boost::system::error_code& error, const BufferPtr& frame) {
                                  self->onReceiveFrom(frame, sender, error, frame->size());
                              });
    } else {
        asyncReceiveWhole(m_socket, buffer, [self](const boost::system::error_code& error, const BufferPtr& frame) {
            self->onRead(frame, error, frame->size());
        });
    }
}

void LocalUdp::onReceiveFrom(const BufferPtr& buffer, const std::shared_ptr<udp::endpoint>& sender,
                             const boost::system::error_code& error, size_t bytes)
{
    // Any error, including the abort that cancel causes, ends the bound-mode loop, because no
    // further read is armed. Unlike onRead, this path leaves the session's output open.
    if (error) {
        KV_LOG_DEBUG("local udp bind read message failed, error:%u message:%s", static_cast<unsigned>(error.value()),
                     error.message().c_str());
        return;
    }
    buffer->setSize(bytes);
    auto session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("local udp shared session is nullptr");
        return;
    }
    // Replies in bound mode may come from many hosts, so the session is told the sender of each
    // one. Address and port are the sender's; the remaining fields are copied from the flow's
    // endpoint.
    const uint32_t address = sender->address().is_v4() ? sender->address().to_v4().to_uint() : 0;
    auto source = std::make_shared<EndPointAdapter>(address, sender->port(), m_endpoint.transportProtocol(),
                                                    m_endpoint.divertType(), m_endpoint.tag(), m_endpoint.flag());
    session->sendToInput(buffer, source, m_endpoint.divertType());
    // Comes after sendToInput because the next read is given the same buffer.
    readData(buffer);
}

void LocalUdp::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        KV_LOG_DEBUG("local udp read message failed, error:%u message:%s", static_cast<unsigned>(error.value()),
                     error.message().c_str());
        // A would-block error (EAGAIN, the same value as EWOULDBLOCK on Linux) is no failure of the
        // flow: the read is simply armed again.
        if (error.value() == EAGAIN && m_socket) {
            readData(buffer);
            return;
        }
        // An error other than EAGAIN ends the flow's output, and that includes the abort of a
        // pending read after cancel.
        closeSessionOutput();
        return;
    }
    buffer->setSize(bytes);
    auto session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("local udp shared session is nullptr");
        return;
    }
    // No source endpoint is passed: a connected socket has a single peer.
    session->sendToInput(buffer, nullptr, std::string());
    readData(buffer);
}

size_t LocalUdp::recvMsg(const BufferPtr& buffer)
{
    if (!m_socket) {
        KV_LOG_TRACE("recv local message failed, udp socket is null");
        return 0;
    }
    boost::system::error_code error;
    // Blocks until a datagram arrives. The room is capacity minus offset, so 2048 and 48 leave
    // 2000 bytes, and UDP discards the part of a longer datagram that does not fit. The buffer's
    // size is not updated; the caller has to use the returned count.
    const size_t n =
        m_socket->receive(boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()), 0, error);
    if (error) {
        KV_LOG_ERROR("recv local udp msg failed, message:%s", error.message().c_str());
        return 0;
    }
    return n;
}

void LocalUdp::asyncSend(const BufferPtr& buffer, Completion completion)
{
    if (!m_socket) {
        KV_LOG_TRACE("async send local message failed, udp socket is null");
        return;
    }
    // Sends without an address, so it relies on the connected mode. The handler captures `buffer`
    // because Asio does not copy the bytes and they must stay valid until completion.
    m_socket->async_send(
        boost::asio::buffer(buffer->data(), buffer->size()),
        [buffer, completion](const boost::system::error_code& error, size_t bytes) { completion(error, bytes); });
}

void LocalUdp::asyncRecvMsg(const BufferPtr& buffer, Completion completion)
{
    if (!m_socket) {
        KV_LOG_TRACE("async recv local message failed, udp socket is null");
        return;
    }
    m_socket->async_receive(
        boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()),
        [buffer, completion](const boost::system::error_code& error, size_t bytes) { completion(error, bytes); });
}

void LocalUdp::cancel()
{
    if (!m_socket) {
        return;
    }
    boost::system::error_code error;
    // Pending operations complete with an abort error, while the socket stays open and m_ready
    // keeps its value.
    m_socket->cancel(error);
    if (error) {
        KV_LOG_DEBUG("cancel local udp socket failed:%s", error.message().c_str());
    }
}

void LocalUdp::close()
{
    if (m_socket) {
        boost::system::error_code ignored;
        // Closed explicitly rather than by the reset alone, since a read in flight may still share
        // the socket object. A second close finds m_socket null and does nothing more.
        m_socket->close(ignored);
        m_socket.reset();
    }
    m_ready = false;
}

int LocalUdp::nativeHandle()
{
    return m_socket ? static_cast<int>(m_socket->native_handle()) : -1;
}

std::string LocalUdp::keyText()
{
    return socketKeyText("udp:", m_socket, "local udp get remote address failed, message:%s");
}

void LocalUdp::closeSessionOutput()
{
    if (auto session = m_session.lock()) {
        session->closeOutput(m_endpoint.divertType());
    }
}

} // namespace kvproxy
