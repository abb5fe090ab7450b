// Writes a control channel's outgoing messages without blocking the engine thread: messages are
// queued and written in order with asynchronous writes, one at a time. The queue is bounded: a
// relay that stops reading cannot make the engine hold more than the bound; a message that would
// pass it is refused and the channel counts as failed, as it does after a failed write.
//
// Made with std::make_shared on the engine thread, which is the only thread that calls it; a write
// in flight holds the writer and the channel.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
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

    std::size_t queuedBytes() const { return m_queued; }

private:
    void writeNext();
    void onWritten(const boost::system::error_code& ec, std::size_t n);
    void fail(const boost::system::error_code& ec);

    boost::asio::io_context& m_io;
    std::shared_ptr<Handshake> m_channel;
    FailureHandler m_onFailure;
    std::size_t m_bound;
    std::deque<BufferPtr> m_queue;
    std::size_t m_offset = 0; // bytes of the front buffer already written
    std::size_t m_queued = 0;
    bool m_writing = false;
    bool m_done = false; // closed or failed
};

} // namespace kvproxy
