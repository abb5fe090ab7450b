// Writes a control channel's outgoing messages without blocking the engine thread: messages are
// queued and written in order with asynchronous writes, one at a time. The queue is bounded: a
// relay that stops reading cannot make the engine hold more than the bound; a message that would
// pass it is refused and the channel counts as failed, as it does after a failed write.
//
// Made with std::make_shared on the engine thread, which is the only thread that calls it; a write
// in flight holds the writer and the channel.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "common/BufferAllocatedType.h"
#include "session/Handshake.h"

namespace kvproxy {

class ControlChannelWriter : public std::enable_shared_from_this<ControlChannelWriter> {
public:
    using FailureHandler = std::function<void(const boost::system::error_code&)>;

    static constexpr std::size_t kDefaultBound = 64 * 1024;

    // The failure handler runs at most once, from the event loop (never inside send): with the
    // write's error, or no_buffer_space when the queue overflowed. Not after close.
    ControlChannelWriter(boost::asio::io_context& io, std::shared_ptr<Handshake> channel, FailureHandler onFailure,
                         std::size_t bound = kDefaultBound);

    // Queues the buffer's bytes. Returns their count, or 0 when the writer is closed or failed, or
    // the bytes do not fit the bound.
    std::size_t send(const BufferPtr& buffer);
    // Drops what is queued; a write in flight completes and is ignored.
    void close();
    // Takes no more messages and runs `then` (which closes the channel) once what is queued has
    // been written or has failed, or when `bound` has passed, whichever comes first; at once (from
    // the loop) when nothing is queued. So a last message (the login's terminate request) still
    // leaves before the channel closes, and a relay that stops reading cannot hold it open.
    void closeWhenWritten(std::function<void()> then, std::chrono::milliseconds bound);

    std::size_t queuedBytes() const { return m_queued; }

private:
    void writeNext();
    void onWritten(const boost::system::error_code& ec, std::size_t n);
    void fail(const boost::system::error_code& ec);
    void finishClosing();

    boost::asio::io_context& m_io;
    std::shared_ptr<Handshake> m_channel;
    FailureHandler m_onFailure;
    std::size_t m_bound;
    std::deque<BufferPtr> m_queue;
    std::size_t m_offset = 0; // bytes of the front buffer already written
    std::size_t m_queued = 0;
    bool m_writing = false;
    bool m_done = false;          // closed or failed
    std::function<void()> m_then; // closeWhenWritten's action, until it has run
    std::unique_ptr<boost::asio::steady_timer> m_closeTimer;
};

} // namespace kvproxy
