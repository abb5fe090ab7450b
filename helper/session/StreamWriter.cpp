#include "session/StreamWriter.h"

#include <algorithm>

#include <boost/asio/error.hpp>

namespace kvproxy {

void StreamWriter::push(const BufferPtr& buffer, bool announce)
{
    if (!buffer || buffer->empty()) {
        return;
    }
    m_queue.push_back(Entry{buffer, buffer->size(), announce});
    m_queuedBytes += buffer->size();
    if (!m_writing) {
        startWrite();
    }
}

bool StreamWriter::admits()
{
    if (m_queuedBytes < kQueueLimit) {
        return true;
    }
    m_refused = true;
    return false;
}

void StreamWriter::startWrite()
{
    size_t count = 0;
    for (auto entry = m_queue.begin(); entry != m_queue.end() && count < kMaxGather; ++entry) {
        m_gather[count++] = boost::asio::const_buffer(entry->buffer->data(), entry->buffer->size());
    }
    m_gathered = count;
    m_writing = true;
    m_sink.writeGathered(Buffers(m_gather.data(), count));
}

void StreamWriter::onWritten(const boost::system::error_code& error, size_t bytes)
{
    if (!m_writing) {
        return;
    }
    m_writing = false;
    if (m_stale) {
        m_stale = false;
        for (size_t i = 0; i < m_gathered; ++i) {
            m_done[i] = Entry{};
        }
        m_gathered = 0;
        if (!m_queue.empty()) {
            startWrite();
        }
        return;
    }
    m_gathered = 0;
    if (error || bytes == 0) {
        m_queue.clear();
        m_queuedBytes = 0;
        m_refused = false;
        // No byte taken without an error would make the next write the same: a stream that
        // takes nothing is broken.
        m_sink.writeFailed(error ? error : make_error_code(boost::asio::error::broken_pipe));
        return;
    }
    size_t finished = 0;
    m_queuedBytes -= std::min(bytes, m_queuedBytes);
    while (bytes > 0 && !m_queue.empty()) {
        Entry& front = m_queue.front();
        if (bytes < front.buffer->size()) {
            // The rest of this buffer leads the next write.
            front.buffer->advance(bytes);
            m_sink.bufferCutShort();
            break;
        }
        bytes -= front.buffer->size();
        m_done[finished++] = std::move(front);
        m_queue.pop_front();
    }
    // The socket gets its next bytes before the owner hears of the finished ones.
    if (!m_queue.empty()) {
        startWrite();
    } else {
        m_sink.writesDrained();
    }
    for (size_t i = 0; i < finished; ++i) {
        const Entry done = std::move(m_done[i]);
        if (done.announce) {
            m_sink.bufferWritten(done.buffer, done.total);
        }
    }
    if (m_refused && m_queuedBytes < kQueueLimit) {
        // Told last: the owner's input offers what it kept, and that may push again.
        m_refused = false;
        m_sink.roomAgain();
    }
}

void StreamWriter::clear()
{
    if (m_writing && !m_stale) {
        m_stale = true;
        // The socket may still read the bytes of the write under way: they stay until its result.
        for (size_t i = 0; i < m_gathered && !m_queue.empty(); ++i) {
            m_done[i] = Entry{std::move(m_queue.front().buffer), 0, false};
            m_queue.pop_front();
        }
    }
    m_queue.clear();
    m_queuedBytes = 0;
    m_refused = false;
}

} // namespace kvproxy
