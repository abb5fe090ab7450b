// The ordered writer of a stream output (direct TCP, relay TCP tunnel and its TLS form, redirect
// connections): buffers are taken in order and written in order, everything queued going out in
// one gathered write (up to kMaxGather buffers) while no write is under way. A short write keeps
// its place: the bytes not taken go out first in the next write, and no buffer is ever replaced.
// The owner starts each write on its socket (Sink::writeGathered) and hands the result back to
// onWritten; the writer tells the owner which buffers went out whole, a failure, and when the
// queue drained (where a half-close may follow). The queue is bounded: while it holds kQueueLimit
// bytes or more the owner refuses further buffers (admits() is false, and the owner's input keeps
// them), and once the queue has room again after such a refusal the owner hears of it
// (Sink::roomAgain) to resume its input. Engine thread only.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <span>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class StreamWriter {
public:
    // At most this many buffers per write (the socket layer gathers no more in one system call).
    static constexpr size_t kMaxGather = 64;
    // Bytes queued from which on further buffers are refused (the last one taken may pass it).
    static constexpr size_t kQueueLimit = 256 * 1024;
    using Buffers = std::span<const boost::asio::const_buffer>;

    class Sink {
    public:
        // Starts one write of `buffers` in order (at least one byte); its result goes to
        // StreamWriter::onWritten, from the event loop. The buffers stay valid until then.
        virtual void writeGathered(Buffers buffers) = 0;
        // A buffer pushed with `announce` went out whole; `total` is its size when it was pushed.
        virtual void bufferWritten(const BufferPtr& buffer, size_t total) = 0;
        // A write failed; the queue is empty now and nothing more is written.
        virtual void writeFailed(const boost::system::error_code& error) = 0;
        // A write completed and nothing is left queued.
        virtual void writesDrained() = 0;
        // A write took only part of a buffer; its rest leads the next write.
        virtual void bufferCutShort() {}
        // A buffer was refused (admits() was false) and the queue has room again.
        virtual void roomAgain() {}

    protected:
        ~Sink() = default;
    };

    explicit StreamWriter(Sink& sink) : m_sink(sink) {}
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // Queues a buffer behind the others and starts a write when none is under way; an empty one
    // is not taken (nothing would go out for it). `announce` false: the buffer is the output's
    // own (a tunnel's header), not reported.
    void push(const BufferPtr& buffer, bool announce = true);
    // The result of the write writeGathered started.
    void onWritten(const boost::system::error_code& error, size_t bytes);
    // Nothing queued and no write under way.
    bool empty() const { return m_queue.empty(); }
    // Whether the owner may push a buffer now; false below the limit's room, and then the owner
    // is told through roomAgain once there is room.
    bool admits();
    // The bytes queued and not yet written (those of the write under way included).
    size_t queuedBytes() const { return m_queuedBytes; }
    // Drops everything queued (the output closes): the result of a write under way is ignored.
    void clear();

private:
    struct Entry {
        BufferPtr buffer;
        size_t total = 0;
        bool announce = true;
    };

    void startWrite();

    Sink& m_sink;
    std::deque<Entry> m_queue;
    size_t m_queuedBytes = 0;
    // A buffer was refused since the queue last had room.
    bool m_refused = false;
    // The buffers of the write under way; nothing when none is.
    std::array<boost::asio::const_buffer, kMaxGather> m_gather{};
    size_t m_gathered = 0;
    bool m_writing = false;
    // The write under way was started before clear(): its result says nothing of the queue now.
    bool m_stale = false;
    // The buffers a write finished, held until they are reported.
    std::array<Entry, kMaxGather> m_done{};
};

} // namespace kvproxy
