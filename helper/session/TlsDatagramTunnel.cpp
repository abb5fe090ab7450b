/*
 * Carries one UDP or ICMP flow to the relay as records on a TLS stream of its own. open()
 * connects, onConnect() writes the connect header and arms the first read, and onRead() feeds the
 * record reader, whose success reply lets sendMsg() accept datagrams. m_writing gates the upload:
 * while it is set sendMsg() refuses, and onWritten() clears it and asks the session for more
 * input. Connect, read and write failures go to the flow's session through cancelSession(); the
 * socket itself is released by close().
 */
#include "session/TlsDatagramTunnel.h"

#include <cstring>

#include <boost/system/system_error.hpp>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "session/RelayFraming.h"
#include "session/TLSHandshake.h"
#include "session/TunnelSocket.h"

namespace kvproxy {

using boost::asio::ip::tcp;

namespace {

constexpr uint16_t kDnsPort = 53;

} // namespace

TlsDatagramTunnel::TlsDatagramTunnel(bool icmp, const OptionInfo& options, const EndPointAdapter& endpoint,
                                     uint32_t sessionId, BufferPtr token, uint16_t dnsPort,
                                     DirectSocketSettings settings, std::shared_ptr<const TlsClientSettings> tls)
    : m_icmp(icmp), m_settings(std::move(settings)), m_tls(std::move(tls)), m_dnsPort(dnsPort), m_reader(dnsPort)
{
    setRelayFlow(options, endpoint, sessionId, std::move(token));
    m_typeName = endpoint.divertType();
    // A tag in the connect options takes precedence over the endpoint's own divert type.
    if (const auto tag = relay::readTunnelOptions(m_options).outboundTag) {
        m_typeName = *tag;
    }
}

void TlsDatagramTunnel::open(boost::asio::io_context& io, const tcp::endpoint& relay)
{
    // Checked before anything is created, so a throw here leaves neither a socket nor a rate
    // limiter behind.
    if (!m_tls) {
        throw boost::system::system_error(make_error_code(boost::system::errc::not_supported), "tls context");
    }
    // The relay answers for 10.10.10.1 on its own loopback.
    if (m_icmp && m_endpoint.addressText() == "10.10.10.1") {
        m_endpoint.setIpv4Address("127.0.0.1");
    }
    if (!m_icmp) {
        m_rateLimiter = RateLimiterHandler::forTunnel(io, m_endpoint);
    }
    m_socket = std::make_shared<TLSHandshake>(io, m_tls);
    setUpTunnelSocket(*m_socket, relay, m_settings, m_endpoint);
    onOpened();
    // The handler's shared pointer keeps the tunnel alive until the connect completes, even if its
    // owner lets go of it first.
    auto self = shared_from_this();
    m_socket->asyncConnect(relay, [self](const boost::system::error_code& error) { self->onConnect(error); });
}

void TlsDatagramTunnel::onConnect(const boost::system::error_code& error)
{
    // A null socket without an error means close() ran while the connect was pending; there is
    // nothing left to write the header to.
    if (error || !m_socket) {
        cancelSession();
        KV_LOG_DEBUG("%s session connect server failed, code:%d, message:%s, this:%p", kind(), error.value(),
                     error.message().c_str(), static_cast<void*>(this));
        return;
    }
    relay::ConnectFields fields = sessionFields(m_sessionId, m_sessionToken);
    fields.endOfList = m_icmp;
    fields.options = m_options;
    BufferPtr header = connectFrame(fields);
    if (!header) {
        KV_LOG_ERROR("tunnel connect send %s msg failed, message:%s, this:%p", kind(), "header does not fit",
                     static_cast<void*>(this));
        cancelSession();
        return;
    }
    // Written like any record, without blocking the engine thread on the relay.
    m_writing = header;
    m_writingTotal = header->size();
    writeRecord();
    // Armed without waiting for the header write to finish. There is no frame to reuse yet, hence
    // the null buffer.
    readData(BufferPtr());
}

void TlsDatagramTunnel::readData(const BufferPtr& buffer)
{
    readIntoFrame(m_socket, buffer, shared_from_this(), &TlsDatagramTunnel::onRead);
}

void TlsDatagramTunnel::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error || bytes == 0) {
        cancelSession();
        KV_LOG_TRACE("tls %s read message failed, error:%u message:%s", kind(), static_cast<unsigned>(error.value()),
                     error.message().c_str());
        return;
    }
    if (m_session.expired()) {
        KV_LOG_ERROR("tunnel %s shared session is nullptr", kind());
        return;
    }
    // Records are judged only when whole, whatever pieces TLS hands over.
    m_reader.feed({buffer->data(), bytes});
    while (auto event = m_reader.next()) {
        // Locked anew for each event, since handling the previous one may have ended the session;
        // the records still in the reader are then left unread.
        auto session = m_session.lock();
        if (!session) {
            return;
        }
        switch (event->kind) {
        case relay::RecordEvent::Kind::Registered:
            // sendMsg() refused input until now, so reading has to be started here. If the header
            // is still being written, onWritten() starts it again once m_writing is clear.
            session->startInputRead();
            break;
        case relay::RecordEvent::Kind::Closed:
            cancelSession();
            break;
        case relay::RecordEvent::Kind::Deliver: {
            // Over the download budget the datagram is dropped.
            if (m_rateLimiter && !m_rateLimiter->checkDownload(static_cast<uint32_t>(event->recordSize), nullptr)) {
                break;
            }
            // The payload is a view into the reader's buffer that the next feed() or next() ends,
            // so the session gets a copy of its own.
            BufferPtr datagram =
                Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(event->payload.size()));
            datagram->append(event->payload.data(), event->payload.size());
            session->sendToInput(datagram, datagramSource(event->source, m_endpoint), std::string());
            break;
        }
        case relay::RecordEvent::Kind::Dropped:
            KV_LOG_DEBUG("recv %s buffer error, size:%d, this:%p", kind(), static_cast<int>(event->recordSize),
                         static_cast<void*>(this));
            break;
        case relay::RecordEvent::Kind::Refused:
        case relay::RecordEvent::Kind::Ignored:
            break;
        }
    }
    // Arms the next read after all whole records are handled. If close() ran in the loop, m_socket
    // is null and readIntoFrame() does nothing, which ends the chain of reads.
    readData(buffer);
}

// Returns 0 when the datagram is not taken: nothing is queued here. Otherwise returns the full
// record size, which exceeds the caller's payload by the prefix, the header and a possible DNS
// tag.
size_t TlsDatagramTunnel::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (!m_socket || !m_reader.registered() || m_writing || !buffer) {
        return 0;
    }
    // Charged before framing, so the upload budget sees the datagram without the bytes added
    // below.
    if (m_rateLimiter && !m_rateLimiter->checkUpload(buffer)) {
        return 0;
    }
    try {
        if (!frameDatagram(buffer, m_icmp ? nullptr : remote)) {
            return 0;
        }
    } catch (const BufferException& error) {
        // A framing failure costs this one datagram; m_writing is still null, so the tunnel can
        // take the next.
        KV_LOG_DEBUG("tunnel %s datagram dropped, message:%s", kind(), error.what());
        return 0;
    }
    m_writing = buffer;
    m_writingTotal = buffer->size();
    writeRecord();
    return m_writingTotal;
}

// Builds the record back to front, as each prepend() lands before the last: DNS tag, then header,
// then length. On the wire that reads length, header, tag, payload. ICMP passes no remote, so its
// datagrams go to the flow's own endpoint.
bool TlsDatagramTunnel::frameDatagram(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    const EndPointAdapter& destination = remote ? *remote : m_endpoint;
    const bool dns = !m_icmp && destination.port() == kDnsPort;
    relay::DatagramHeader header;
    header.address = datagramAddress(destination, dns);
    // With m_dnsPort 5353, a query to port 53 leaves with port 5353 in its header and a tag ahead
    // of its payload. With m_dnsPort 0, or without a remote, neither is done.
    if (remote && dns && m_dnsPort != 0) {
        header.address.port = m_dnsPort;
        const std::string tag = dnsTagFor(destination, m_gameId);
        const size_t size = relay::dnsTagSize(tag);
        relay::writeDnsTag(tag, {buffer->prepend(size), size});
    }
    const size_t headerSize = relay::datagramHeaderSize(header.address.ipv6);
    relay::writeDatagramHeader(header, {buffer->prepend(headerSize), headerSize});
    // A record names at most 65535 bytes: a longer datagram cannot travel on this path.
    uint8_t length[relay::kRecordLengthSize];
    // Measured after the tag and header are in place, because the prefix counts them but not
    // itself: a total of 65535 passes, 65536 is refused.
    if (!relay::writeRecordLength(buffer->size(), length)) {
        KV_LOG_DEBUG("tunnel %s datagram of %u bytes does not fit a record", kind(),
                     static_cast<unsigned>(buffer->size()));
        return false;
    }
    std::memcpy(buffer->prepend(sizeof(length)), length, sizeof(length));
    return true;
}

void TlsDatagramTunnel::writeRecord()
{
    if (!m_socket) {
        KV_LOG_ERROR("tunnel tcp async send message failed, share session is released");
        m_writing.reset();
        return;
    }
    auto self = shared_from_this();
    // A write may take only part of the bytes; onWritten() calls back here for the rest.
    m_socket->asyncWriteSome(
        boost::asio::buffer(m_writing->data(), m_writing->size()),
        [self](const boost::system::error_code& error, size_t bytes) { self->onWritten(error, bytes); });
}

void TlsDatagramTunnel::onWritten(const boost::system::error_code& error, size_t bytes)
{
    if (!m_writing) {
        return; // closed meanwhile
    }
    if (error) {
        KV_LOG_DEBUG("tunnel tcp async send message failed, error code:%d, message:%s, %p", error.value(),
                     error.message().c_str(), static_cast<void*>(this));
        cancelSession();
        return;
    }
    if (bytes < m_writing->size()) {
        // If 600 of 1000 bytes were taken, the remaining 400 go out next. m_writing stays set
        // meanwhile, so no other record from sendMsg() can cut into this one.
        m_writing->advance(bytes);
        writeRecord();
        return;
    }
    // Cleared before input is restarted, or a datagram offered straight away would be refused by
    // sendMsg().
    m_writing.reset();
    // The input may offer its next datagram.
    if (auto session = m_session.lock(); session && m_reader.registered()) {
        session->startInputRead();
    }
}

size_t TlsDatagramTunnel::recvMsg(const BufferPtr& buffer)
{
    if (!m_socket) {
        KV_LOG_TRACE("recv message failed, tcp socket is null");
        return 0;
    }
    return m_socket->read(boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()));
}

void TlsDatagramTunnel::asyncSend(const BufferPtr& buffer, Completion completion)
{
    if (!m_socket || !m_reader.registered()) {
        KV_LOG_TRACE("async send message failed, tcp socket is null");
        return;
    }
    m_socket->asyncWriteSome(
        boost::asio::buffer(buffer->data(), buffer->size()),
        [buffer, completion](const boost::system::error_code& error, size_t bytes) { completion(error, bytes); });
}

void TlsDatagramTunnel::asyncRecvMsg(const BufferPtr&, Completion)
{
    // The stream belongs to the record reader: a read beside it would take records apart.
    KV_LOG_TRACE("async recv message failed, tcp socket is null");
}

void TlsDatagramTunnel::cancel()
{
    if (m_socket) {
        m_socket->shutdown(boost::asio::socket_base::shutdown_both);
    }
    // Stops sendMsg() from taking more datagrams, though m_socket stays set until close().
    m_reader.unregister();
}

void TlsDatagramTunnel::close()
{
    if (m_socket) {
        m_socket->cancel();
        m_socket->close();
        // Handlers that complete later rely on these resets: onConnect() checks m_socket and
        // onWritten() checks m_writing. The null checks also let close() be called again.
        m_socket.reset();
    }
    m_writing.reset();
    if (m_rateLimiter) {
        m_rateLimiter->release();
        m_rateLimiter.reset();
    }
    m_connected = false;
    m_reader.unregister();
}

int TlsDatagramTunnel::nativeHandle()
{
    return m_socket ? m_socket->nativeHandle() : -1;
}

void TlsDatagramTunnel::cancelSession()
{
    // The session is held weakly, so the tunnel does not keep it alive; once it is gone there is
    // nobody to tell.
    if (auto session = m_session.lock()) {
        session->cancel();
    }
}

} // namespace kvproxy
