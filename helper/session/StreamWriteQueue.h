// The buffers a stream output has taken and not yet written: written one after the other in the
// order they were taken, so the stream keeps its order when a write completes short while others
// wait, and none is ever replaced. The output owns the socket and starts each write; this queue
// only keeps the order and tells which buffer is done.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class StreamWriteQueue {
public:
    struct Written {
        BufferPtr buffer;
        size_t total = 0;      // the buffer's size when it was taken
        bool announce = false; // the session is to be told (not for a tunnel's own header)
    };

    // Queues a non-empty buffer; true when no write is under way and the caller starts one.
    bool push(const BufferPtr& buffer, bool announce = true)
    {
        m_writes.push_back(Written{buffer, buffer->size(), announce});
        return m_writes.size() == 1;
    }
    // The buffer whose bytes go out next.
    const BufferPtr& front() const { return m_writes.front().buffer; }
    // `bytes` of the front went out: the front when it is done (then the next, if any, is due),
    // none when the rest of it is due.
    std::optional<Written> written(size_t bytes)
    {
        Written& front = m_writes.front();
        if (bytes < front.buffer->size()) {
            front.buffer->advance(bytes);
            return std::nullopt;
        }
        Written done = front;
        m_writes.pop_front();
        return done;
    }
    bool empty() const { return m_writes.empty(); }
    void clear() { m_writes.clear(); }

private:
    std::deque<Written> m_writes;
};

} // namespace kvproxy
