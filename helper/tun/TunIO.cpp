// Tun packet reads and writes with the utun family prefix.
#include "tun/TunIO.h"

#include <boost/asio/steady_timer.hpp>

#include "common/FarloLog.h"

namespace kvproxy {

namespace {

constexpr int kTunIoError = 20;
const char* const kTunIoErrorText = "TUN I/O error";

} // namespace

TunIO::TunIO(boost::asio::io_context& io, std::string name, bool retainStream, bool tunPrefix, TunClientParent& parent,
             std::shared_ptr<const Frame> frame, RCPtr<SessionStats> stats, std::unique_ptr<TunStreamAdaptor> stream)
    : m_io(io), m_name(std::move(name)), m_stream(std::move(stream)), m_retainStream(retainStream),
      m_tunPrefix(tunPrefix), m_parent(parent), m_frame(std::move(frame)), m_stats(std::move(stats))
{
}

TunIO::~TunIO()
{
    KV_LOG_INFO("**** TUNIO destruct");
    stop();
}

void TunIO::queueRead(BufferPtr buffer)
{
    if (!buffer) {
        buffer = makeRc<BufferAllocatedType>();
    }
    const Frame::Context& context = m_frame->tunRead();
    context.prepare(*buffer);
    RCPtr<TunIO> self(this);
    m_stream->async_read_some(m_io, boost::asio::buffer(buffer->data(), context.payload),
                              [self, buffer](const boost::system::error_code& error, size_t bytes) {
                                  self->handleRead(buffer, error, bytes);
                              });
}

void TunIO::handleRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (m_halt) {
        return;
    }
    if (error) {
        KV_LOG_ERROR("TUN Read Error: %s", error.message().c_str());
        ioError(SessionStats::TUN_READ_ERROR);
        retryRead(buffer);
        return;
    }
    buffer->setSize(bytes);
    if (m_stats) {
        m_stats->m_tunBytesIn += bytes;
        m_stats->m_tunPacketsIn += 1;
    }
    bool deliver = true;
    if (m_tunPrefix) {
        if (bytes < platform::kUtunPrefixSize) {
            KV_LOG_ERROR("TUN Read Error: cannot read prefix");
            ioError(SessionStats::TUN_READ_ERROR);
            deliver = false;
        } else if (bytes == platform::kUtunPrefixSize) {
            // A prefix with no packet behind it: nothing to hand on.
            KV_LOG_ERROR("TUN Read Error: empty packet");
            deliver = false;
        } else {
            buffer->advance(platform::kUtunPrefixSize);
        }
    }
    if (deliver) {
        try {
            m_parent.onTunPacket(*buffer);
        } catch (const std::exception& failure) {
            // A packet its receiver could not take must not end the event loop.
            KV_LOG_ERROR("TUN packet dropped: %s", failure.what());
        }
    }
    if (!m_halt) {
        queueRead(buffer);
    }
}

void TunIO::retryRead(const BufferPtr& buffer)
{
    auto timer = std::make_shared<boost::asio::steady_timer>(m_io, kReadRetryDelay);
    RCPtr<TunIO> self(this);
    timer->async_wait([self, buffer, timer](const boost::system::error_code&) {
        if (!self->m_halt) {
            self->queueRead(buffer);
        }
    });
}

void TunIO::ioError(SessionStats::Error kind)
{
    if (m_stats) {
        m_stats->error(kind);
    }
    m_parent.onTunError(kTunIoError, kTunIoErrorText, true);
}

bool TunIO::write(BufferAllocatedType& packet)
{
    if (m_halt) {
        return false;
    }
    if (m_tunPrefix) {
        if (packet.offset() < platform::kUtunPrefixSize || packet.empty()) {
            KV_LOG_ERROR("TUN write error: cannot write prefix");
            ioError(SessionStats::TUN_FRAME_ERROR);
            return false;
        }
        const uint32_t family = platform::utunFamilyOf(packet.data(), packet.size());
        if (family == 0) {
            KV_LOG_ERROR("TUN write error: cannot identify IP version for prefix");
            ioError(SessionStats::TUN_FRAME_ERROR);
            return false;
        }
        platform::writeUtunPrefix(packet.prepend(platform::kUtunPrefixSize), family);
    }
    boost::system::error_code error;
    const size_t written = m_stream->write_some(boost::asio::buffer(packet.data(), packet.size()), error);
    if (error) {
        KV_LOG_ERROR("TUN write exception: %s", error.message().c_str());
        ioError(SessionStats::TUN_WRITE_ERROR);
        return false;
    }
    if (m_stats) {
        m_stats->m_tunBytesOut += written;
        m_stats->m_tunPacketsOut += 1;
    }
    if (written != packet.size()) {
        KV_LOG_ERROR("TUN partial write error");
        ioError(SessionStats::TUN_WRITE_ERROR);
        return false;
    }
    return true;
}

void TunIO::stop()
{
    if (m_halt) {
        return;
    }
    m_halt = true;
    if (m_stream) {
        m_stream->cancel();
        if (m_retainStream) {
            m_stream->reset();
        }
    }
}

} // namespace kvproxy
