#include "session/TunnelTcp.h"

#include <cstring>

#include <arpa/inet.h>

#include <boost/asio/error.hpp>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "session/RelayConnectHeader.h"
#include "session/RelayFraming.h"
#include "session/TCPHandshake.h"
#include "session/TunnelSocket.h"

namespace kvproxy {

using boost::asio::ip::tcp;

TunnelTcp::TunnelTcp(const OptionInfo& options, const EndPointAdapter& endpoint, uint32_t sessionId, BufferPtr token,
                     DirectSocketSettings settings)
    : m_settings(std::move(settings)), m_assignedId(relay::kNoAssignedId)
{
    setRelayFlow(options, endpoint, sessionId, std::move(token));
    m_typeName = endpoint.divertType();
    const relay::TunnelOptions read = relay::readTunnelOptions(m_options);
    if (read.outboundTag) {
        m_typeName = *read.outboundTag;
    }
    if (read.scrambleKey) {
        m_option8 = true;
        m_sendScrambler.emplace(*read.scrambleKey);
        m_recvScrambler.emplace(*read.scrambleKey);
    }
}

const TunnelTcp::LogTexts& TunnelTcp::logTexts() const
{
    static const LogTexts texts{"tunnel tcp async send message failed, share session is released",
                                "tunnel tcp async send message failed, error code:%d, message:%s, %p",
                                "tunnel tcp get remote address failed, message:%s"};
    return texts;
}

void TunnelTcp::logReply(const relay::ReplyView& reply, size_t /*bytesRead*/) const
{
    if (reply.status == relay::ReplyView::Status::Refused || reply.status == relay::ReplyView::Status::NotReply) {
        KV_LOG_DEBUG("tunnel tcp refused by the relay, code:%u", static_cast<unsigned>(reply.code));
    }
}

std::shared_ptr<Handshake> TunnelTcp::makeSocket(boost::asio::io_context& io)
{
    return std::make_shared<TCPHandshake>(io, Singleton<ClientConfigure>::instance()->m_enableNoDelay);
}

void TunnelTcp::initRateLimiter(boost::asio::io_context& io)
{
    std::weak_ptr<TunnelTcp> weak = shared_from_this();
    m_rateLimiter = RateLimiterHandler::forTunnel(
        io, m_endpoint,
        [weak](const BufferPtr& buffer) {
            if (auto self = weak.lock()) {
                self->asyncSendMsg(buffer);
            }
        },
        [weak](const BufferPtr& buffer) {
            if (auto self = weak.lock()) {
                self->readData(buffer);
            }
        });
}

void TunnelTcp::open(boost::asio::io_context& io, const tcp::endpoint& relay)
{
    initRateLimiter(io);
    if (!scramblesStream()) {
        m_option8 = false;
        m_sendScrambler.reset();
        m_recvScrambler.reset();
    }
    m_socket = makeSocket(io);
    if (!m_socket) {
        KV_LOG_ERROR("async connect to %s failed, tcp socket is null", relay.address().to_string().c_str());
        return;
    }
    setUpTunnelSocket(*m_socket, relay, m_settings, m_endpoint);
    onOpened();
    auto self = shared_from_this();
    m_socket->asyncConnect(relay, [self](const boost::system::error_code& error) { self->onConnect(error); });
}

void TunnelTcp::onConnect(const boost::system::error_code& error)
{
    if (error || !m_socket) {
        KV_LOG_DEBUG("tcp session connect to server failed, code:%d, message:%s", error.value(),
                     error.message().c_str());
        failSession();
        return;
    }
    m_connected = true;
    BufferPtr header = buildConnectHeader();
    if (!header) {
        KV_LOG_ERROR("send tcp msg failed, message:%s", "connect header does not fit a frame");
        failSession();
        return;
    }
    // The header goes out first; data is taken only after the relay's reply, so nothing can pass
    // it. Written without blocking the engine thread (the TLS form could wait on its peer).
    m_writes.push(header, false);
    if (sendsBeforeReply()) {
        openUpload();
    }
    readData(BufferPtr());
}

BufferPtr TunnelTcp::buildConnectHeader() const
{
    relay::ConnectFields fields = sessionFields(m_sessionId, m_sessionToken);
    fields.inlineDestination = true;
    // An address that is not dotted IPv4 (an IPv6 flow) goes out as FF FF FF FF.
    const std::string address = m_endpoint.addressText();
    in_addr parsed{};
    fields.destinationAddress = inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? parsed.s_addr : 0xFFFFFFFFu;
    fields.destinationPort = m_endpoint.port();
    fields.assignedId = m_assignedId;
    fields.options = m_options;
    return connectFrame(fields);
}

relay::ReplyView TunnelTcp::readReply(std::span<const uint8_t> stream) const
{
    return relay::readConnectReply(stream);
}

void TunnelTcp::readData(const BufferPtr& buffer)
{
    readIntoFrame(m_socket, buffer, shared_from_this(), &TunnelTcp::onRead);
}

void TunnelTcp::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error == boost::asio::error::eof && m_connected && m_registered && halfCloses()) {
        // The relay passed on the far side's end: the client gets its FIN once the bytes before
        // it are delivered and may still send (RFC 9293 section 3.6). No read is armed again.
        KV_LOG_DEBUG("tunnel tcp stream ended by the relay, this:%p", static_cast<void*>(this));
        m_ends.peerEnded(m_session);
        return;
    }
    if (error || !m_connected || bytes == 0) {
        KV_LOG_DEBUG("tunnel tcp read message failed, error:%u message:%s, this:%p",
                     static_cast<unsigned>(error.value()), error.message().c_str(), static_cast<void*>(this));
        if (error == boost::asio::error::eof && m_connected && m_registered) {
            // A form that does not half-close ended its stream as a whole: the flow's normal end.
            if (auto session = m_session.lock()) {
                session->cancel();
            }
            return;
        }
        // The relay went away, reset or cut the stream: the client must not take what it got
        // for the whole stream.
        failSession();
        return;
    }
    buffer->setSize(bytes);
    auto session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("tunnel tcp shared session is nullptr");
        return;
    }
    if (!m_registered && parseConnectReply(buffer)) {
        return;
    }
    if (m_recvScrambler) {
        m_recvScrambler->apply({buffer->data(), buffer->size()});
    }
    // The next read starts when the session hands the buffer back (continueRead).
    session->sendToInput(buffer, nullptr, std::string());
}

bool TunnelTcp::parseConnectReply(const BufferPtr& buffer)
{
    m_replyBytes.insert(m_replyBytes.end(), buffer->data(), buffer->data() + buffer->size());
    const relay::ReplyView reply = readReply(m_replyBytes);
    if (reply.status != relay::ReplyView::Status::Accepted) {
        logReply(reply, m_replyBytes.size());
    }
    switch (reply.status) {
    case relay::ReplyView::Status::NeedMore:
        // A reply cut across reads: wait for the rest instead of failing the flow.
        readData(buffer);
        return true;
    case relay::ReplyView::Status::Refused:
    case relay::ReplyView::Status::NotReply:
        failSession();
        return true;
    case relay::ReplyView::Status::Accepted:
        break;
    }
    m_registered = true;
    m_assignedId = reply.assignedId;
    // What followed the reply in the pieces read so far is stream data.
    const size_t rest = m_replyBytes.size() - reply.size;
    buffer->initHeadroom(BufferManager::kHeadroom);
    buffer->append(m_replyBytes.data() + reply.size, rest);
    m_replyBytes.clear();
    m_replyBytes.shrink_to_fit();
    if (!m_uploadOpen) {
        openUpload();
    }
    if (rest == 0) {
        readData(buffer);
        return true;
    }
    return false;
}

void TunnelTcp::continueRead(uint32_t length, const BufferPtr& buffer)
{
    // Over the download budget the limiter reads on by itself once it is paid.
    if (m_rateLimiter && !m_rateLimiter->checkDownload(length, buffer)) {
        return;
    }
    readData(buffer);
}

size_t TunnelTcp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&)
{
    // Refused without a socket as well as before the upload opens: the caller keeps the data.
    if (!m_socket || !m_uploadOpen || !buffer || buffer->empty()) {
        return 0;
    }
    if (!m_writes.admits()) {
        // The relay is not taking the stream as fast as the client sends: the client's input
        // keeps the bytes (and its window closes) until the queue has room again.
        return 0;
    }
    const size_t size = buffer->size();
    try {
        if (m_sendScrambler) {
            m_sendScrambler->apply({buffer->data(), size});
        }
        // Over the upload budget the limiter keeps the (scrambled) buffer and sends it once paid.
        if (m_rateLimiter && !m_rateLimiter->checkUpload(buffer)) {
            return size;
        }
        asyncSendMsg(buffer);
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("send tcp msg failed, message:%s, code:%d", error.what(), error.code().value());
        failSession();
        return 0;
    }
    return size;
}

void TunnelTcp::asyncSendMsg(const BufferPtr& buffer)
{
    m_writes.push(buffer);
}

void TunnelTcp::writeGathered(StreamWriter::Buffers buffers)
{
    if (!m_socket) {
        KV_LOG_ERROR("%s", logTexts().writeWithoutSocket);
        m_writes.clear();
        return;
    }
    auto self = shared_from_this();
    m_socket->asyncWriteGathered(buffers, [self](const boost::system::error_code& error, size_t bytes) {
        self->m_writes.onWritten(error, bytes);
    });
}

void TunnelTcp::writeFailed(const boost::system::error_code& error)
{
    KV_LOG_DEBUG(logTexts().writeFailed, error.value(), error.message().c_str(), static_cast<void*>(this));
    failSession();
}

void TunnelTcp::writesDrained()
{
    if (m_finishPending && m_uploadOpen && uploadDrained()) {
        shutdownSend();
    }
}

void TunnelTcp::roomAgain()
{
    if (auto session = m_session.lock(); session && m_uploadOpen) {
        session->startInputRead();
    }
}

void TunnelTcp::bufferWritten(const BufferPtr& buffer, size_t total)
{
    if (auto session = m_session.lock()) {
        session->onOutputSent(total, prepareFrame(buffer));
    }
}

size_t TunnelTcp::recvMsg(const BufferPtr& buffer)
{
    if (!m_socket) {
        KV_LOG_TRACE("recv message failed, tcp socket is null");
        return 0;
    }
    const size_t n = m_socket->read(boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()));
    // Unscrambles the bytes read (not the buffer's former size): the count is what moved on the wire.
    if (m_recvScrambler) {
        m_recvScrambler->apply({buffer->data(), n});
    }
    return n;
}

void TunnelTcp::asyncSend(const BufferPtr& buffer, Completion completion)
{
    if (!m_socket || !m_uploadOpen) {
        KV_LOG_TRACE("async send message failed, tcp socket is null");
        return;
    }
    m_socket->asyncWriteSome(
        boost::asio::buffer(buffer->data(), buffer->size()),
        [buffer, completion](const boost::system::error_code& error, size_t bytes) { completion(error, bytes); });
}

void TunnelTcp::asyncRecvMsg(const BufferPtr& buffer, Completion completion)
{
    if (!m_socket || !m_connected) {
        KV_LOG_TRACE("async recv message failed, tcp socket is null");
        return;
    }
    m_socket->asyncReceive(
        boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()),
        [buffer, completion](const boost::system::error_code& error, size_t bytes) { completion(error, bytes); });
}

void TunnelTcp::finishUpload()
{
    if (!halfCloses()) {
        // This stream cannot end one direction alone: a TLS 1.2 close_notify ends the whole
        // session, and the relay answers it with its own and drops what it still had to send
        // (RFC 5246 section 7.2.1), the answer the client waits for included. So the upload stays
        // open with nothing more sent on it, the answer is still read, and the flow ends with the
        // relay's end (or by the flow's idle rule).
        KV_LOG_DEBUG("tunnel tcp keeps the upload open after the client's end, this:%p", static_cast<void*>(this));
        return;
    }
    m_finishPending = true;
    if (m_uploadOpen && uploadDrained()) {
        shutdownSend();
    }
}

void TunnelTcp::openUpload()
{
    m_uploadOpen = true;
    if (m_finishPending && uploadDrained()) {
        shutdownSend();
    }
    if (auto session = m_session.lock()) {
        session->startInputRead();
    }
}

void TunnelTcp::shutdownSend()
{
    m_finishPending = false;
    if (m_socket) {
        // Our FIN follows the queued bytes; the relay's answer is still read.
        m_socket->shutdown(boost::asio::socket_base::shutdown_send);
    }
    m_ends.uploadEnded(m_session);
}

void TunnelTcp::cancel()
{
    if (m_socket) {
        // The socket logs a failed shutdown itself (one that never connected has nothing to shut).
        m_socket->shutdown(boost::asio::socket_base::shutdown_both);
    }
    if (m_rateLimiter) {
        // What waits for the upload budget can no longer go out: paid for anyway, it would take
        // the engine-wide budget from the live flows until the session is swept.
        m_rateLimiter->release();
        m_rateLimiter.reset();
    }
    m_registered = false;
    m_uploadOpen = false;
}

void TunnelTcp::close()
{
    if (m_socket) {
        m_socket->cancel();
        m_socket->close();
        m_socket.reset();
    }
    if (m_rateLimiter) {
        m_rateLimiter->release();
        m_rateLimiter.reset();
    }
    m_writes.clear();
    m_connected = false;
    m_registered = false;
    m_uploadOpen = false;
}

int TunnelTcp::nativeHandle()
{
    return m_socket ? m_socket->nativeHandle() : -1;
}

std::string TunnelTcp::keyText()
{
    if (!m_socket) {
        return "tcp:";
    }
    Handshake::Endpoint local;
    Handshake::Endpoint remote(boost::asio::ip::address_v4::any(), 0);
    try {
        local = m_socket->localEndpoint();
        remote = m_socket->remoteEndpoint();
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR(logTexts().remoteAddressFailed, error.what());
    }
    return keyTextOf("tcp:", local.address().to_string(), local.port(), remote.address().to_string(), remote.port());
}

void TunnelTcp::failSession()
{
    if (auto session = m_session.lock()) {
        session->abortFlow();
    } else {
        KV_LOG_ERROR("tcp session is not exist.");
    }
}

} // namespace kvproxy
