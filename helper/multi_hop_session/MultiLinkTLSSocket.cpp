/*
 * Carries datagrams over one TLS stream by putting a 16-bit length before each and cutting the
 * received bytes back into frames. Once the stream is up, onConnect() queues the kept connect
 * message and starts the read loop, in which each onRead() asks for the next read. The first frame
 * decides the link: until handleFirstReply() sets m_connected, sendMsg() parks datagrams in
 * m_waiting, and afterwards they go through m_writes, one write at a time. Failures end in fail(),
 * which reports once, while checkConnect() is polled from outside to end a link that was refused
 * or got no reply.
 */
#include "multi_hop_session/MultiLinkTLSSocket.h"

#include <algorithm>
#include <cstring>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "multi_hop_session/HopDataFrames.h"
#include "multi_hop_session/HopDataHeader.h"
#include "multi_hop_session/prot/hop_wire.h"
#include "session/TLSHandshake.h"

namespace kvproxy {

namespace {

// A relay frame is at most this long (its 16-bit length); more unread bytes than this never
// complete a frame.
constexpr size_t kMaxFrame = 0xFFFF;

} // namespace

MultiLinkTLSSocket::~MultiLinkTLSSocket()
{
    if (m_stream && m_stream->isOpen()) {
        m_stream->close();
    }
}

void MultiLinkTLSSocket::open(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& remote,
                              ReceiveCallback onReceive, CloseCallback onClose, bool /*useUdpTunnel*/)
{
    m_onReceive = std::move(onReceive);
    m_onClose = std::move(onClose);
    m_remote = remote;
    auto stream = std::make_shared<TLSHandshake>(io, m_tls);
    const boost::asio::ip::tcp::endpoint peer = m_remote->tcpEndpoint();
    stream->open(peer.protocol());
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    if (!config->m_localaddress.empty()) {
        // Port 0 lets the system choose the local port; only the address is fixed. Binding and the
        // socket callback both need the open descriptor and come before the connect, so the
        // connection is made with their settings.
        stream->bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(config->m_localaddress), 0));
    }
    if (config->m_socketCallback) {
        config->m_socketCallback(stream->nativeHandle(), m_remote->tag() != 0);
    }
    if (m_remote->goesThroughTunnel()) {
        stream->setNoDelay(true);
    }
    m_stream = stream;
    // The handler holds the link, so the link outlives the pending connect even if its owner lets
    // go of it. The reads and writes do the same.
    auto self = shared_from_this();
    stream->asyncConnect(peer, [self](const boost::system::error_code& error) { self->onConnect(error); });
}

// Can be reached from the connect, a read, a write, a reply and the check; m_failed makes the
// first call the only one that reports. The stream is left open here, and closing it is up to
// whoever receives the report.
void MultiLinkTLSSocket::fail()
{
    if (m_failed) {
        return;
    }
    m_failed = true;
    m_disabled = true;
    if (m_onClose) {
        m_onClose(linkId());
    }
}

void MultiLinkTLSSocket::onConnect(const boost::system::error_code& error)
{
    if (!m_stream) {
        return;
    }
    if (error) {
        KV_LOG_DEBUG("udp session connect server failed, code:%d, message:%s, this:%p", error.value(),
                     error.message().c_str(), static_cast<void*>(this));
        fail();
        return;
    }
    // The relay answers the connect message, so without one there is nothing to wait for.
    // sendConnectMsg() therefore has to be called before the TLS connection completes; the tunnel
    // calls it right after open(), in the same turn of the loop.
    if (!m_firstFrame) {
        fail();
        return;
    }
    try {
        // The first frame goes out as it is, without a length.
        m_writes.push_front(m_firstFrame);
        m_queuedBytes += m_firstFrame->size();
        if (!m_writing) {
            writeFront();
        }
        readMore();
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("tunnel connect send udp msg failed, message:%s, this:%p", error.what(), static_cast<void*>(this));
        fail();
    }
}

uint64_t MultiLinkTLSSocket::sendConnectMsg(const BufferPtr& buffer)
{
    m_firstFrame = buffer;
    // Nothing has been sent yet, so no bytes are reported.
    return 0;
}

uint64_t MultiLinkTLSSocket::sendMsg(const BufferPtr& buffer)
{
    const uint8_t* bytes = buffer->data();
    const size_t size = buffer->size();
    if (size > kMaxFrame) {
        return 0;
    }
    const bool probe = LinkProbes::isProbe(bytes, size);
    if (probe) {
        // Its send time is what the answer's round trip is measured against.
        m_probes.sent(bytes[2], LinkProbes::nowMs());
    } else if (m_disabled) {
        return 0;
    }
    // Tested before the datagram is added, so the last one accepted may go past the limit: with
    // 262143 bytes waiting, one of 1400 is still taken. Probes are held to the limit too.
    if (m_queuedBytes >= kQueueLimit) {
        // The relay does not read (or not as fast as the flow sends): the datagram is dropped
        // rather than kept behind everything that waits already.
        m_drops.dropped(size, m_queuedBytes);
        return 0;
    }
    // A copy: the tunnel hands the same buffer to every link.
    try {
        BufferPtr copy = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
        copy->append(bytes, size);
        // m_connected means that the relay has accepted the link, not merely that TLS is up. Until
        // then the copy waits without its length.
        if (!m_connected.load()) {
            m_waiting.push_back(copy);
            m_queuedBytes += size;
            return size;
        }
        return sendFrame(copy);
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("send tcp msg failed, message:%s, code:%d", error.what(), error.code().value());
        return 0;
    }
}

// Puts the length in front of the buffer itself, so the buffer must belong to this link and have
// two bytes of headroom. A datagram of 300 bytes gets 0x01 0x2C in front and counts as 302 in
// m_queuedBytes, yet 300 is returned, because callers count datagram bytes.
uint64_t MultiLinkTLSSocket::sendFrame(const BufferPtr& buffer)
{
    if (!m_stream) {
        KV_LOG_ERROR("tunnel tcp async send message failed, share session is released");
        return 0;
    }
    const size_t size = buffer->size();
    uint8_t* length = buffer->prepend(2);
    length[0] = static_cast<uint8_t>(size >> 8);
    length[1] = static_cast<uint8_t>(size);
    m_writes.push_back(buffer);
    m_queuedBytes += buffer->size();
    if (!m_writing) {
        writeFront();
    }
    return size;
}

// Starts the write of what is left of the front frame. m_writing keeps a second write from
// starting before onWrite() has run, which would mix the bytes of two frames in the stream.
void MultiLinkTLSSocket::writeFront()
{
    if (!m_stream || m_writes.empty()) {
        m_writing = false;
        return;
    }
    m_writing = true;
    // The write holds its buffer: a close meanwhile empties the queue, not the bytes under way.
    BufferPtr front = m_writes.front();
    auto self = shared_from_this();
    m_stream->asyncWriteSome(
        boost::asio::const_buffer(front->data() + m_written, front->size() - m_written),
        [self, front](const boost::system::error_code& error, size_t bytes) { self->onWrite(error, bytes); });
}

void MultiLinkTLSSocket::onWrite(const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        int localPort = 0;
        if (m_stream) {
            try {
                localPort = m_stream->localEndpoint().port();
            } catch (const boost::system::system_error&) {
                localPort = 0; // a stream already shut down has no local end
            }
        }
        KV_LOG_DEBUG("tls over udp async send message failed, error code:%d, message:%s, %p, local port:%d",
                     error.value(), error.message().c_str(), static_cast<void*>(this), localPort);
        m_writing = false;
        fail();
        return;
    }
    // A write may take only part of the frame. If 200 of 302 bytes went out, m_written is 200 and
    // the next write sends the other 102 from there; the frame leaves the queue only when all of
    // it is written.
    m_written += bytes;
    // close() sets the counter to zero while a write may be under way. The minimum keeps that
    // write's completion from wrapping the unsigned count below zero.
    m_queuedBytes -= std::min(bytes, m_queuedBytes);
    if (!m_writes.empty() && m_written >= m_writes.front()->size()) {
        m_writes.pop_front();
        m_written = 0;
    }
    writeFront();
}

void MultiLinkTLSSocket::readMore()
{
    if (!m_stream) {
        return;
    }
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    auto self = shared_from_this();
    m_stream->asyncReceive(
        boost::asio::mutable_buffer(buffer->data(), buffer->tailroom()),
        [self, buffer](const boost::system::error_code& error, size_t bytes) { self->onRead(buffer, error, bytes); });
}

void MultiLinkTLSSocket::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error || bytes == 0) {
        if (m_stream) {
            fail();
        }
        if (m_received.size() < 2) {
            // The read was for the next frame's length.
            KV_LOG_DEBUG("read length failed:%s %d, this:%p, length:%d", error.message().c_str(), error.value(),
                         static_cast<void*>(this), static_cast<int>(bytes));
        } else {
            KV_LOG_DEBUG("tls udp read message failed, error:%u message:%s", static_cast<unsigned>(error.value()),
                         error.message().c_str());
        }
        return;
    }
    m_received.insert(m_received.end(), buffer->data(), buffer->data() + bytes);
    // Every frame, the first reply included, is a 16-bit length and that many bytes.
    size_t at = 0;
    // Reads do not follow frame borders: one may bring several frames or part of one. With 00 03
    // and three bytes, then a lone 00, the first frame is handled, `at` becomes 5 and the lone
    // byte stays for the next read.
    while (m_received.size() - at >= 2) {
        const size_t length = (static_cast<size_t>(m_received[at]) << 8) | m_received[at + 1];
        if (m_received.size() - at - 2 < length) {
            break;
        }
        // Points into m_received, which close() empties, so a handler must not close the link
        // while it uses the frame. The tunnel posts its close to a later turn for this reason.
        const uint8_t* frame = m_received.data() + at + 2;
        at += 2 + length;
        if (!m_connected.load()) {
            handleFirstReply(frame, length);
            if (!m_connected.load()) {
                m_received.clear();
                return; // refused: reading stops
            }
        } else {
            handleFrame(frame, length);
        }
        if (!m_stream) {
            return;
        }
    }
    // The handled frames are removed together after the loop, so the remaining bytes move once per
    // read and not once per frame.
    m_received.erase(m_received.begin(), m_received.begin() + static_cast<std::ptrdiff_t>(at));
    readMore();
}

// Sorts the first frame into accepted, refused or unreadable. The last two set m_refused, which
// the next checkConnect() turns into a report; only a reply with the close code is reported at
// once.
void MultiLinkTLSSocket::handleFirstReply(const uint8_t* bytes, size_t size)
{
    const hop::DataReply reply = hop::readDataReply({bytes, size});
    if (reply.status == hop::DataReply::Status::NotReply || reply.status == hop::DataReply::Status::NeedMore) {
        KV_LOG_ERROR("invaild udp data header, magic:%d, flag:%d", size >= 3 ? (bytes[1] << 8) | bytes[2] : 0,
                     size >= 1 ? bytes[0] : 0);
        m_refused = true;
        return;
    }
    m_firstFrame.reset();
    if (reply.status == hop::DataReply::Status::Accepted) {
        m_connected.store(true);
        // What waited goes out in the order it came.
        while (!m_waiting.empty()) {
            BufferPtr next = m_waiting.front();
            m_waiting.pop_front();
            // sendFrame() counts the buffer again with its length, so its share is taken off
            // first: 300 waiting bytes leave the count and 302 enter it.
            m_queuedBytes -= std::min(next->size(), m_queuedBytes);
            sendFrame(next);
        }
        return;
    }
    m_refused = true;
    if (reply.hasError && reply.code == hop::kDataClose) {
        fail();
    }
}

void MultiLinkTLSSocket::handleFrame(const uint8_t* bytes, size_t size)
{
    // A frame marked like a probe whose id has no known send time is not consumed here; it goes on
    // through the checks below like other frames.
    if (LinkProbes::isProbe(bytes, size) && m_probes.answered(bytes[2], LinkProbes::nowMs())) {
        return;
    }
    if (size < 6) {
        KV_LOG_ERROR("invaild UDP header length:%d", static_cast<int>(size));
        return;
    }
    // A frame with a hop data header is control traffic and is not passed to the tunnel. Only the
    // close code has an effect; another reply, such as a repeated acceptance, is ignored.
    if (decodeHopDataHeader({bytes, size}).status == HopDataHeaderView::Status::Header) {
        const hop::DataReply reply = hop::readDataReply({bytes, size});
        if (reply.hasError && reply.code == hop::kDataClose) {
            fail();
        }
        return;
    }
    if (m_onReceive) {
        // The receiver gets its own copy, because the frame's bytes are erased from m_received
        // once the loop is over.
        BufferPtr datagram = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
        datagram->append(bytes, size);
        m_onReceive(datagram);
    }
}

// Ends the link without calling m_onClose, so an owner that closes it gets no report from this
// call. Swapping with empty containers gives their memory back, which clear() need not do.
void MultiLinkTLSSocket::close()
{
    if (m_stream) {
        if (m_stream->isOpen()) {
            m_stream->close();
        }
    }
    m_connected.store(false);
    m_firstFrame.reset();
    // What waited is given back now, not when the last write in flight completes.
    std::deque<BufferPtr>().swap(m_writes);
    std::deque<BufferPtr>().swap(m_waiting);
    std::vector<uint8_t>().swap(m_received);
    m_written = 0;
    m_queuedBytes = 0;
}

// Shuts both directions down but keeps the stream object. If the shutdown throws, m_stream is
// dropped, and the null checks in the handlers then stop further reads and writes.
void MultiLinkTLSSocket::cancel()
{
    if (m_stream) {
        try {
            m_stream->shutdown(boost::asio::socket_base::shutdown_both);
        } catch (const std::exception& error) {
            KV_LOG_DEBUG("cancel tcp socket failed:%s, this:%p", error.what(), static_cast<void*>(this));
            m_stream.reset();
        }
    }
    m_connected.store(false);
}

bool MultiLinkTLSSocket::checkConnect()
{
    if (m_connected.load() || m_failed) {
        return true;
    }
    // A refused link, or one that got no reply in time, gives up: the flow goes on over the
    // other links instead of waiting for this one for good.
    if (m_refused || ++m_checks > kConnectChecks) {
        fail();
        return true;
    }
    return false;
}

uint32_t MultiLinkTLSSocket::linkId()
{
    // Without a stream the id is all ones, which the tunnel's nativeHandle() turns into -1 and
    // passes over.
    return m_stream ? static_cast<uint32_t>(m_stream->nativeHandle()) : 0xFFFFFFFFu;
}

std::string MultiLinkTLSSocket::remoteAddress()
{
    return m_remote ? m_remote->addressText() : std::string();
}

} // namespace kvproxy
