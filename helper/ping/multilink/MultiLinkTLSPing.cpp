// The TLS transport of a multi-link ping line (see the header).
#include "ping/multilink/MultiLinkTLSPing.h"

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "ping/multilink/MultiLinkProbe.h"
#include "session/ControlSettings.h"

namespace kvproxy {

// Runs a ping line over one TLS connection. init starts the connect; onConnect then sends the
// probe that sendMsg parked and begins the read loop, in which readData and onRead follow each
// other until a read fails or the session is gone. Writes pass through m_writes: write queues,
// writeNext sends the front buffer, and onSent continues with its rest or the next one. Failed
// operations end the session, and a null m_handshake after close() stops further reads and writes.
void MultiLinkTLSPing::init(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& destination)
{
    m_endpoint = *destination;
    m_handshake = std::make_shared<TLSHandshake>(io, controlEnvironment()->tls);
    m_handshake->open(m_endpoint.tcpEndpoint().protocol());
    const std::string& local = Singleton<ClientConfigure>::instance()->defaultConfig().m_localaddress;
    // Port 0 lets the system choose the local port.
    if (!local.empty()) {
        m_handshake->bind({boost::asio::ip::make_address(local), 0});
    }
    const ClientConfig& game = Singleton<ClientConfigure>::instance()->getGameConfig(m_endpoint.gameId());
    // Called before the connect, so what the callback sets on the socket already holds for the
    // first packet.
    if (game.m_socketCallback) {
        game.m_socketCallback(m_handshake->nativeHandle(), m_endpoint.tag() != 0);
    }
    m_handshake->asyncConnect(m_endpoint.tcpEndpoint(),
                              [self = shared_from_this()](const boost::system::error_code& e) { self->onConnect(e); });
}

void MultiLinkTLSPing::onConnect(const boost::system::error_code& error)
{
    if (error) {
        KV_LOG_DEBUG("udp session connect server failed, code:%d, message:%s, this:%p", error.value(),
                     error.message().c_str(), static_cast<void*>(this));
        cancelSession();
        return;
    }
    // Set before the parked probe is sent, or sendMsg would only park it again.
    m_tlsConnected = true;
    try {
        if (m_pendingProbe) {
            BufferPtr probe = std::move(m_pendingProbe);
            sendMsg(probe, nullptr);
        }
        readData(nullptr);
    } catch (const boost::system::system_error& e) {
        KV_LOG_ERROR("tunnel connect send udp msg failed, message:%s, this:%p", e.what(), static_cast<void*>(this));
        cancelSession();
    }
}

size_t MultiLinkTLSPing::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*remote*/)
{
    // There is one slot: if probes A and B arrive before the connection is up, only B is sent. It
    // is parked unwrapped, since sendMsg runs again for it later and a second wrapping would spoil
    // the datagram.
    if (!m_tlsConnected) {
        m_pendingProbe = buffer;
        return buffer->size();
    }
    multilink::wrapProbe(buffer);
    if (!m_handshake) {
        return 0;
    }
    write(buffer);
    return buffer->size();
}

void MultiLinkTLSPing::asyncSend(const BufferPtr& buffer, Completion /*completion*/)
{
    write(buffer);
}

void MultiLinkTLSPing::write(const BufferPtr& buffer)
{
    if (!m_handshake) {
        KV_LOG_ERROR("tunnel tcp async send message failed, share session is released");
        return;
    }
    // One write at a time on the TLS stream: a probe handed over meanwhile waits its turn, up to
    // a bound; a relay that reads nothing gets no more probes queued (they would be lost anyway).
    if (m_writes.size() >= kMaxWaiting) {
        m_drops.dropped(buffer->size(), m_writes.size());
        return;
    }
    m_writes.push_back(buffer);
    // A size of 1 means the queue was empty and no write is running. Otherwise onSent starts the
    // next one, which keeps writes from overlapping.
    if (m_writes.size() == 1) {
        writeNext();
    }
}

void MultiLinkTLSPing::writeNext()
{
    if (m_writes.empty() || !m_handshake) {
        return;
    }
    // The buffer stays at the front until all of it is written. The handler holds it too, so its
    // bytes outlive a cleared queue.
    BufferPtr buffer = m_writes.front();
    m_handshake->asyncWriteSome(boost::asio::buffer(buffer->data(), buffer->size()),
                                [self = shared_from_this(), buffer](const boost::system::error_code& e, size_t n) {
                                    self->onSent(buffer, e, n);
                                });
}

void MultiLinkTLSPing::onSent(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        KV_LOG_DEBUG("tls over udp async send message failed, error code:%d, message:%s, %p", error.value(),
                     error.message().c_str(), static_cast<void*>(this));
        m_writes.clear();
        cancelSession();
        return;
    }
    // A write may take only part of the buffer. If 30 of 46 bytes went out, the remaining 16 stay
    // at the front and go next, so one probe's bytes are complete before another's begin.
    if (bytes < buffer->size()) {
        buffer->advance(bytes);
    } else if (!m_writes.empty()) {
        m_writes.pop_front();
    }
    writeNext();
}

void MultiLinkTLSPing::readData(const BufferPtr& /*given*/)
{
    // Each read gets a new buffer, because the previous one was handed to the session, which may
    // still hold it.
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(m_mtu);
    asyncRecvMsg(buffer, [self = shared_from_this(), buffer](const boost::system::error_code& error, size_t bytes) {
        self->onRead(buffer, error, bytes);
    });
}

void MultiLinkTLSPing::asyncRecvMsg(const BufferPtr& buffer, Completion completion)
{
    if (!m_handshake) {
        KV_LOG_TRACE("async recv message failed, udp socket is null");
        return;
    }
    // data() begins offset() bytes into the storage, so the room from there is the capacity less
    // the offset; offering the full capacity could let a read run past the end.
    m_handshake->asyncReceive(boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()),
                              std::move(completion));
}

void MultiLinkTLSPing::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    // False means the read failed or the session is gone; no further read is started then, which
    // also drops this loop's hold on the object.
    if (multilink::deliverReply("MultiLinkTLSPing", m_session, buffer, error, bytes)) {
        readData(nullptr);
    }
}

void MultiLinkTLSPing::cancelSession()
{
    multilink::cancelLine("MultiLinkTLSPing", m_session);
}

void MultiLinkTLSPing::cancel()
{
    if (!m_handshake) {
        return;
    }
    // A failing shutdown is only logged, so its system_error does not reach the caller.
    // m_handshake stays in place until close() releases it.
    try {
        m_handshake->shutdown(boost::asio::socket_base::shutdown_both);
    } catch (const boost::system::system_error& e) {
        KV_LOG_ERROR("cancel MultiLinkTLSPing socket failed:%s", e.what());
    }
}

void MultiLinkTLSPing::close()
{
    // A second close() finds the pointer null and does nothing.
    if (m_handshake) {
        m_handshake->close();
        m_handshake.reset();
    }
}

} // namespace kvproxy
