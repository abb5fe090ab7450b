// Tun packet reads until the device has none left, and batched writes.
#include "tun/TunIO.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/EngineThread.h"
#include "common/FarloLog.h"

namespace kvproxy {

namespace {

constexpr int kTunIoError = 20;
const char* const kTunIoErrorText = "TUN I/O error";
// The largest packet an offloading device hands over (a large TCP segment), with its prefix.
constexpr size_t kLargestRead = 65535 + platform::kUtunPrefixSize;

} // namespace

// The stream and the frame must not be null, while stats may be. m_readRoom and m_batch are
// computed from m_stream and m_frame, so those two members must be declared ahead of them.
TunIO::TunIO(boost::asio::io_context& io, std::string name, bool retainStream, bool tunPrefix, TunClientParent& parent,
             std::shared_ptr<const Frame> frame, RCPtr<SessionStats> stats, std::unique_ptr<TunStreamAdaptor> stream)
    : m_io(io), m_name(std::move(name)), m_stream(std::move(stream)), m_retainStream(retainStream),
      m_tunPrefix(tunPrefix), m_parent(parent), m_frame(std::move(frame)), m_stats(std::move(stats)),
      m_readRoom(m_stream->offload() ? kLargestRead : m_frame->tunRead().payload),
      m_batch(m_stream->offload(), m_frame->mtu())
{
}

// Each pending handler holds an RCPtr to this object, so destruction comes only after the last of
// them is gone. stop() asserts the engine thread, so the last reference must be dropped there.
TunIO::~TunIO()
{
    KV_LOG_INFO("**** TUNIO destruct");
    stop();
}

// m_reading allows one chain of reads at a time; a call while one is running does nothing.
void TunIO::queueRead()
{
    kvproxy::assertEngineThread();
    if (m_reading || m_halt) {
        return;
    }
    m_reading = true;
    waitReadable();
}

void TunIO::waitReadable()
{
    RCPtr<TunIO> self(this);
    m_stream->async_wait_readable(m_io, [self](const boost::system::error_code& error) { self->onReadable(error); });
}

void TunIO::onReadable(const boost::system::error_code& error)
{
    kvproxy::assertEngineThread();
    if (m_halt) {
        return;
    }
    if (error) {
        KV_LOG_ERROR("TUN Read Error: %s", error.message().c_str());
        ioError(SessionStats::TUN_READ_ERROR);
        retryRead();
        return;
    }
    // While this is set, write() only collects packets, so replies written from inside onTunPacket
    // share one batch until the flush below.
    m_inReadTurn = true;
    const bool more = readPackets();
    m_inReadTurn = false;
    // The answers to what was just read (acknowledgements first of all) leave together.
    flush();
    // After a read error m_reading is false and the retry timer restarts reading; waiting here as
    // well would start a second chain.
    if (m_halt || !m_reading) {
        return;
    }
    if (more) {
        // Packets are left: read on after what else waits in the event loop.
        RCPtr<TunIO> self(this);
        // m_reading stays true until the posted call runs, so a queueRead() in between adds no
        // second chain.
        boost::asio::post(m_io, [self] { self->onReadable({}); });
    } else {
        waitReadable();
    }
}

// Reads at most kReadBudget packets. True means the budget ran out and more may be waiting; false
// means the device had none left, a read failed or the object was stopped by a callback.
bool TunIO::readPackets()
{
    const Frame::Context& context = m_frame->tunRead();
    for (int i = 0; i < kReadBudget && !m_halt; ++i) {
        // A receiver may keep the buffer it was handed. Any count other than 1 means somebody
        // still refers to it, so the next read must not overwrite it.
        if (!m_readBuffer || m_readBuffer->useCount() != 1) {
            m_readBuffer = makeRc<BufferAllocatedType>();
        }
        Frame::Context room = context;
        // An offloading device can hand over more than the frame's payload, so the room is widened
        // in a local copy and the shared frame stays as it is.
        room.payload = m_readRoom;
        room.prepare(*m_readBuffer);
        boost::system::error_code error;
        const auto read = m_stream->readPacket(boost::asio::buffer(m_readBuffer->data(), m_readRoom), error);
        if (error == boost::asio::error::would_block) {
            return false;
        }
        if (error) {
            KV_LOG_ERROR("TUN Read Error: %s", error.message().c_str());
            ioError(SessionStats::TUN_READ_ERROR);
            m_reading = false;
            retryRead();
            return false;
        }
        deliver(read);
    }
    return !m_halt;
}

// Counts the packet before checking it, so dropped packets and the prefix bytes are part of the
// input counters.
void TunIO::deliver(const platform::UtunStream::PacketRead& read)
{
    BufferAllocatedType& buffer = *m_readBuffer;
    const size_t bytes = read.bytes;
    buffer.setSize(bytes);
    if (m_stats) {
        m_stats->m_tunBytesIn += bytes;
        m_stats->m_tunPacketsIn += 1;
    }
    if (read.kind == platform::ReadPacketKind::Malformed) {
        KV_LOG_DEBUG("TUN Read Error: a packet whose offload header does not fit it, dropped");
        return;
    }
    if (m_tunPrefix) {
        if (bytes < platform::kUtunPrefixSize) {
            KV_LOG_ERROR("TUN Read Error: cannot read prefix");
            ioError(SessionStats::TUN_READ_ERROR);
            return;
        }
        if (bytes == platform::kUtunPrefixSize) {
            // A prefix with no packet behind it: nothing to hand on.
            KV_LOG_ERROR("TUN Read Error: empty packet");
            return;
        }
        // Moves the data start past the prefix, so the receiver sees the bare IP packet.
        buffer.advance(platform::kUtunPrefixSize);
    }
    try {
        m_parent.onTunPacket(m_readBuffer);
    } catch (const std::exception& failure) {
        // A packet its receiver could not take must not end the event loop.
        KV_LOG_ERROR("TUN packet dropped: %s", failure.what());
    }
}

void TunIO::retryRead()
{
    // Must be false by the time the timer fires, or queueRead() would take the read for a running
    // one and return.
    m_reading = false;
    auto timer = std::make_shared<boost::asio::steady_timer>(m_io, kReadRetryDelay);
    RCPtr<TunIO> self(this);
    // The handler owns the timer; if it did not, the timer would die at the end of this function
    // and cancel the wait. stop() does not cancel it, hence the m_halt check.
    timer->async_wait([self, timer](const boost::system::error_code&) {
        if (!self->m_halt) {
            self->queueRead();
        }
    });
}

// The parent may call stop() from this callback, so callers must leave their own state consistent
// before calling it.
void TunIO::ioError(SessionStats::Error kind)
{
    if (m_stats) {
        m_stats->error(kind);
    }
    m_parent.onTunError(kTunIoError, kTunIoErrorText, true);
}

// True means the packet was taken, not that the device accepted it: a failed write is reported
// later, or during this call, through onTunError.
bool TunIO::write(BufferAllocatedType& packet)
{
    kvproxy::assertEngineThread();
    if (m_halt) {
        return false;
    }
    if (m_tunPrefix) {
        // The prefix needs free room in front of the data, and the family check below needs at
        // least one byte to look at.
        if (packet.offset() < platform::kUtunPrefixSize || packet.empty()) {
            KV_LOG_ERROR("TUN write error: cannot write prefix");
            ioError(SessionStats::TUN_FRAME_ERROR);
            return false;
        }
        // Refusing family 0 here ensures that flush() has a family for each prefixed packet.
        if (platform::utunFamilyOf(packet.data(), packet.size()) == 0) {
            KV_LOG_ERROR("TUN write error: cannot identify IP version for prefix");
            ioError(SessionStats::TUN_FRAME_ERROR);
            return false;
        }
    }
    const std::span<const uint8_t> bytes(packet.data(), packet.size());
    const bool checksumLeft = (packet.flags() & BufferAllocatedType::TcpChecksumLeft) != 0;
    // The first refusal may only mean that the batch is full, so it is sent and the packet tried
    // again. A refusal by the emptied batch means the packet itself does not fit.
    if (!m_batch.add(bytes, checksumLeft)) {
        flush();
        if (!m_batch.add(bytes, checksumLeft)) {
            KV_LOG_ERROR("TUN write error: a packet of %u bytes does not fit a batch",
                         static_cast<unsigned>(packet.size()));
            return false;
        }
    }
    // A lone packet that nothing can join (anything but a TCP segment that may grow into a large
    // one) leaves at once: holding it to the end of the turn would cost the datagram a pass through
    // the event loop and gain no system call.
    if (!m_inReadTurn && m_batch.frameCount() == 1 && !m_batch.frame(0).open) {
        flush();
        return true;
    }
    scheduleFlush();
    return true;
}

// Posts at most one flush at a time. During a read turn none is needed, because onReadable()
// flushes at its end.
void TunIO::scheduleFlush()
{
    if (m_inReadTurn || m_flushPosted) {
        return;
    }
    m_flushPosted = true;
    RCPtr<TunIO> self(this);
    boost::asio::post(m_io, [self] {
        // Cleared before the flush, so that a packet written from a callback inside it can post
        // the next one.
        self->m_flushPosted = false;
        self->flush();
    });
}

// Writes the batch frame by frame and stops at the first failure, dropping the frames that remain.
// The counters change only when the whole batch went out.
void TunIO::flush()
{
    if (m_batch.empty()) {
        return;
    }
    if (m_halt) {
        m_batch.clear();
        return;
    }
    m_batch.finish();
    const size_t packets = m_batch.packetCount();
    size_t bytesOut = 0;
    for (size_t i = 0; i < m_batch.frameCount(); ++i) {
        const platform::TunWriteBatch::Frame& frame = m_batch.frame(i);
        const std::span<const uint8_t> packet = m_batch.packet(frame);
        const uint32_t family = m_tunPrefix ? platform::utunFamilyOf(packet.data(), packet.size()) : 0;
        boost::system::error_code error;
        const size_t written = m_stream->writePacket(packet, frame.header, family, error);
        if (error) {
            KV_LOG_ERROR("TUN write exception: %s", error.message().c_str());
            // Emptied before the parent is told: if the callback calls stop(), the flush in there
            // finds nothing to send a second time.
            m_batch.clear();
            ioError(SessionStats::TUN_WRITE_ERROR);
            return;
        }
        if (written != packet.size()) {
            KV_LOG_ERROR("TUN partial write error");
            m_batch.clear();
            ioError(SessionStats::TUN_WRITE_ERROR);
            return;
        }
        // Counts one prefix per segment: a frame of 3 segments adds its bytes plus three prefixes.
        bytesOut += written + (family != 0 ? platform::kUtunPrefixSize * frame.segments : 0);
    }
    if (m_stats) {
        m_stats->m_tunBytesOut += bytesOut;
        m_stats->m_tunPacketsOut += packets;
    }
    m_batch.clear();
}

void TunIO::stop()
{
    kvproxy::assertEngineThread();
    if (m_halt) {
        return;
    }
    // Has to come before m_halt is set, since flush() discards the batch once halted.
    flush();
    m_halt = true;
    m_reading = false;
    if (m_stream) {
        // A wait handler that still runs after this finds m_halt set and returns without reporting
        // an error or retrying.
        m_stream->cancel();
        if (m_retainStream) {
            m_stream->reset();
        }
    }
}

} // namespace kvproxy
