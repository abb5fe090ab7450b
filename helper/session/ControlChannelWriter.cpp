// The control channel's queued, non-blocking writer (see the header).
#include "session/ControlChannelWriter.h"

#include <boost/asio/post.hpp>

namespace kvproxy {

// Writes buffers to the channel in order, one at a time: send queues, writeNext starts a write of
// the front buffer, and onWritten advances and calls writeNext again until the queue is empty. A
// buffer stays queued until its last byte is written. Failure and both ways of closing end with
// m_done set, after which send accepts nothing.
ControlChannelWriter::ControlChannelWriter(boost::asio::io_context& io, std::shared_ptr<Handshake> channel,
                                           FailureHandler onFailure, std::size_t bound)
    : m_io(io), m_channel(std::move(channel)), m_onFailure(std::move(onFailure)), m_bound(bound)
{
}

std::size_t ControlChannelWriter::send(const BufferPtr& buffer)
{
    if (m_done || m_then || !buffer || buffer->size() == 0) {
        return 0;
    }
    const std::size_t n = buffer->size();
    // A total equal to the bound still fits. With the default 65536, 65000 queued plus 600 makes
    // 65600, and the whole queue is dropped, not just this message.
    if (m_queued + n > m_bound) {
        // The relay has not read what came before: a link this slow is as good as lost.
        fail(boost::asio::error::no_buffer_space);
        return 0;
    }
    m_queue.push_back(buffer);
    m_queued += n;
    if (!m_writing) {
        writeNext();
    }
    return n;
}

void ControlChannelWriter::close()
{
    m_done = true;
    m_queue.clear();
    m_queued = 0;
    m_offset = 0;
    m_onFailure = nullptr;
}

void ControlChannelWriter::closeWhenWritten(std::function<void()> then, std::chrono::milliseconds bound)
{
    m_onFailure = nullptr;
    m_then = std::move(then);
    if (m_done || m_queue.empty()) {
        close();
        boost::asio::post(m_io, [self = shared_from_this()] { self->finishClosing(); });
        return;
    }
    m_closeTimer = std::make_unique<boost::asio::steady_timer>(m_io, bound);
    m_closeTimer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) {
            self->close();
            self->finishClosing();
        }
    });
}

void ControlChannelWriter::finishClosing()
{
    if (m_closeTimer) {
        m_closeTimer->cancel();
    }
    // The timer and the last write can both get here; moving the action out and clearing the
    // member makes it run only once.
    if (std::function<void()> then = std::move(m_then)) {
        m_then = nullptr;
        then();
    }
}

void ControlChannelWriter::writeNext()
{
    if (m_done || m_queue.empty()) {
        m_writing = false;
        if (m_then) {
            close();
            finishClosing();
        }
        return;
    }
    m_writing = true;
    const BufferPtr& front = m_queue.front();
    // The capture copies the BufferPtr, so the bytes outlive a close() that clears the queue
    // during the write.
    m_channel->asyncWriteSome(boost::asio::const_buffer(front->data() + m_offset, front->size() - m_offset),
                              [self = shared_from_this(), front](const boost::system::error_code& ec, std::size_t n) {
                                  self->onWritten(ec, n);
                              });
}

void ControlChannelWriter::onWritten(const boost::system::error_code& ec, std::size_t n)
{
    // The queue is already empty and the counters zero, so a late completion must stop here:
    // front() would have no element and m_queued would wrap.
    if (m_done) {
        m_writing = false;
        return;
    }
    if (ec) {
        m_writing = false;
        fail(ec);
        finishClosing();
        return;
    }
    // A write may be partial: for a 300-byte buffer and n = 100, the next write starts at byte 100
    // with 200 left.
    m_offset += n;
    m_queued -= n;
    if (m_offset >= m_queue.front()->size()) {
        m_queue.pop_front();
        m_offset = 0;
    }
    writeNext();
}

void ControlChannelWriter::fail(const boost::system::error_code& ec)
{
    if (m_done) {
        return;
    }
    FailureHandler handler = std::move(m_onFailure);
    close();
    if (handler) {
        boost::asio::post(m_io, [handler = std::move(handler), ec] { handler(ec); });
    }
}

} // namespace kvproxy
