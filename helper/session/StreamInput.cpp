/*
 * Moves bytes in both directions between an accepted client socket and its session. Upstream, each
 * chunk read is offered to the session, and what is refused waits in a queue that startRead
 * empties, called from outside or by the retry timer. Downstream, buffers pass through the stream
 * writer, which calls back here to write to the socket and to report finished buffers. The end of
 * either direction is held until its queue is empty. setSocket has to come before any reading or
 * writing.
 */
#include "session/StreamInput.h"

#include <memory>

#include <boost/asio/error.hpp>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"

namespace kvproxy {

void StreamInput::setSocket(std::shared_ptr<Socket> socket)
{
    m_closed = false;
    m_socket = std::move(socket);
    m_socket->non_blocking(true);
    // The timer shares the socket's io context, so retries run where the reads and writes
    // complete. The cast requires the socket's executor to belong to an io_context.
    m_timer = std::make_shared<AsioTimer>(static_cast<boost::asio::io_context&>(m_socket->get_executor().context()));
    m_peerEndpoint = std::make_shared<boost::asio::ip::tcp::endpoint>(m_socket->remote_endpoint());
}

void StreamInput::sent(size_t /*bytes*/, const BufferPtr& /*buffer*/)
{
    readNext();
}

void StreamInput::readNext()
{
    if (!m_socket || m_reading || m_readEnded || m_closed) {
        return;
    }
    // Each read gets a fresh frame: the written buffer may still be the output's (an output may
    // confirm while it is inside sendMsg) or partly wait in m_pendingBuffers.
    BufferPtr next = Singleton<BufferManager>::instance()->allocateFrame();
    // The handler holds both this object and the frame, so neither goes away while the read is
    // outstanding.
    auto self = shared_from_this();
    m_reading = true;
    m_socket->async_read_some(
        boost::asio::buffer(next->data(), next->tailroom()),
        [self, next](const boost::system::error_code& error, size_t bytes) { self->onRead(next, error, bytes); });
}

void StreamInput::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    // Cleared before anything else, because handing on the bytes can lead straight back to
    // readNext, which would refuse to start while the flag is set.
    m_reading = false;
    if (error) {
        logLine(readingFirstBytes() ? m_texts->firstReadFailed : m_texts->readFailed,
                static_cast<unsigned>(error.value()), error.message().c_str(), static_cast<int>(bytes));
        if (error == boost::asio::error::eof && !m_closed) {
            // The client ended its sending direction; it may still wait for the answer (RFC 9293
            // section 3.6), so only that direction ends.
            m_readEnded = true;
            onReadEnded();
            return;
        }
        // Also the way out for a pending read that cancel or close aborted, so the session may be
        // cancelled from here after either.
        onReadFailed();
        return;
    }
    // A read can complete successfully just before close and have its handler run after it; those
    // bytes are dropped.
    if (m_closed) {
        logLine(m_texts->readAfterClose, static_cast<unsigned>(error.value()), error.message().c_str(),
                static_cast<int>(bytes));
        return;
    }
    buffer->setSize(bytes);
    onBytes(buffer);
}

void StreamInput::onReadEnded()
{
    if (m_pendingBuffers.empty()) {
        endUpload();
    }
    // else: the end goes up once the waiting bytes did (startRead)
}

void StreamInput::holdBytes(const BufferPtr& buffer)
{
    if (buffer && !buffer->empty()) {
        m_pendingBuffers.push_back(buffer);
    }
}

size_t StreamInput::heldBytes() const
{
    size_t total = 0;
    for (const BufferPtr& buffer : m_pendingBuffers) {
        total += buffer->size();
    }
    return total;
}

size_t StreamInput::uploadTcp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    std::shared_ptr<Session> session = m_session.lock();
    if (m_closed || !session) {
        logLine(m_texts->uploadReleased);
        return 0;
    }
    if (!m_pendingBuffers.empty()) {
        // Bytes wait already: these go behind them, in order.
        m_pendingBuffers.push_back(buffer);
        // Tries the whole queue from the front, so the new bytes cannot overtake older ones. The 0
        // returned does not mean they are lost: the queue holds the buffer from here on.
        startRead();
        return 0;
    }
    const size_t taken = session->sendToOutput(buffer, endpoint);
    // If 1000 of 1400 bytes are taken, the buffer moves on by 1000, the last 400 wait in the queue
    // and 1000 is returned.
    if (taken < buffer->size()) {
        buffer->advance(taken);
        m_pendingBuffers.push_back(buffer);
    }
    return taken;
}

void StreamInput::startRead()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (m_closed || !session) {
        return;
    }
    while (!m_pendingBuffers.empty()) {
        const BufferPtr& buffer = m_pendingBuffers.front();
        const size_t taken = session->sendToOutput(buffer, nullptr);
        if (taken < buffer->size()) {
            buffer->advance(taken);
            // Cleared so that startFlushTimer does not return early: each partly taken buffer sets
            // a new wait.
            m_timerArmed = false;
            startFlushTimer();
            return;
        }
        m_pendingBuffers.pop_front();
    }
    // The client's end arrived while bytes were still waiting; with the queue empty it can now go
    // up, and there is nothing more to read.
    if (m_readEnded) {
        endUpload();
        return;
    }
    readNext();
}

void StreamInput::endUpload()
{
    // Both onReadEnded and repeated startRead calls can get here, but the session must hear of the
    // end once.
    if (m_uploadEnded) {
        return;
    }
    m_uploadEnded = true;
    if (std::shared_ptr<Session> session = m_session.lock()) {
        session->onInputFinished();
    }
}

void StreamInput::startFlushTimer()
{
    if (m_timerArmed || !m_timer) {
        return;
    }
    m_timerArmed = true;
    if (m_timer->isHalted()) {
        return;
    }
    m_timer->expires_after(AsioClock::duration(kFlushRetryTicks));
    // The wait holds only a weak pointer, so a pending retry does not keep a released input alive.
    std::weak_ptr<StreamInput> weak = weak_from_this();
    m_timer->async_wait([weak](const boost::system::error_code& error) {
        if (auto self = weak.lock()) {
            self->onFlushTimer(error);
        }
    });
}

void StreamInput::onFlushTimer(const boost::system::error_code& error)
{
    if (error) {
        return;
    }
    m_timerArmed = false;
    startRead();
}

size_t StreamInput::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    if (m_closed) {
        logLine(m_texts->sendClosed, static_cast<unsigned>(buffer ? buffer->size() : 0));
        return 0;
    }
    if (!buffer) {
        return 0;
    }
    const size_t size = buffer->size();
    m_writes.push(buffer);
    return size;
}

void StreamInput::writeGathered(StreamWriter::Buffers buffers)
{
    if (!m_socket) {
        logLine(m_texts->noSocket);
        m_writes.clear();
        return;
    }
    // Keeps the object, and with it the writer, alive until the write completes.
    auto self = shared_from_this();
    m_socket->async_write_some(buffers, [self](const boost::system::error_code& error, size_t bytes) {
        self->m_writes.onWritten(error, bytes);
    });
}

void StreamInput::writeFailed(const boost::system::error_code& error)
{
    logLine(m_texts->sendFailed, error.value(), error.message().c_str(), static_cast<const void*>(this));
    cancelSession();
}

void StreamInput::bufferWritten(const BufferPtr& buffer, size_t total)
{
    if (std::shared_ptr<Session> session = m_session.lock()) {
        session->onInputSent(total, buffer);
    }
}

void StreamInput::bufferCutShort()
{
    logLine(m_texts->sendPartial, static_cast<const void*>(this));
}

void StreamInput::writesDrained()
{
    // Completes a finish that came while buffers were still queued.
    if (m_finishPending) {
        endSending();
    }
}

void StreamInput::finish()
{
    if (m_closed) {
        return;
    }
    // Set before the check: with buffers still queued, the flag makes writesDrained end the
    // direction later.
    m_finishPending = true;
    if (m_writes.empty()) {
        endSending();
    }
}

void StreamInput::endSending()
{
    m_finishPending = false;
    if (m_socket) {
        boost::system::error_code ignored;
        // Ends only the sending side, so the client can go on uploading. An error is ignored, as
        // the connection may already be gone.
        m_socket->shutdown(Socket::shutdown_send, ignored);
    }
}

void StreamInput::cancelSession()
{
    if (std::shared_ptr<Session> session = m_session.lock()) {
        try {
            session->cancel();
        } catch (const std::bad_weak_ptr&) {
            logLine(m_texts->sessionMissing);
        }
    }
}

// Halts the timer first, so no retry is left to run against a closed input. Closing the socket
// aborts its outstanding operations, whose handlers still run later and hold the object until
// then. Client bytes still queued in either direction are discarded.
void StreamInput::close()
{
    if (m_timer) {
        m_timer->halt();
        m_timer.reset();
    }
    if (m_socket && m_socket->is_open()) {
        boost::system::error_code error;
        m_socket->close(error);
        if (error) {
            logLine(m_texts->closeFailed, error.message().c_str(), static_cast<const void*>(this));
        }
    }
    m_writes.clear();
    m_pendingBuffers.clear();
    m_closed = true;
}

void StreamInput::cancel()
{
    if (!m_socket) {
        return;
    }
    boost::system::error_code error;
    // Aborts the outstanding read and write but leaves the socket open; their handlers then run
    // with an error.
    m_socket->cancel(error);
    if (error) {
        logLine(m_texts->cancelFailed, error.message().c_str());
    }
}

} // namespace kvproxy
