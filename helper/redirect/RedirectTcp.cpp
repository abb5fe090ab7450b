// The redirect listener's TCP input.
#include "redirect/RedirectTcp.h"

#include <boost/asio/error.hpp>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"

namespace kvproxy {

void RedirectTcp::setSocket(std::shared_ptr<Socket> socket)
{
    m_closed = false;
    m_socket = std::move(socket);
    m_socket->non_blocking(true);
    m_timer = std::make_shared<AsioTimer>(static_cast<boost::asio::io_context&>(m_socket->get_executor().context()));
    m_peerEndpoint = std::make_shared<boost::asio::ip::tcp::endpoint>(m_socket->remote_endpoint());
}

std::shared_ptr<boost::asio::ip::tcp::endpoint> RedirectTcp::getRemoteSockaddr() const
{
    if (!m_peerEndpoint) {
        KV_LOG_ERROR("get remote sockaddr failed");
        return nullptr;
    }
    return std::make_shared<boost::asio::ip::tcp::endpoint>(*m_peerEndpoint);
}

void RedirectTcp::sent(size_t /*bytes*/, const BufferPtr& /*buffer*/)
{
    if (!m_socket || m_readEnded) {
        return;
    }
    // Each read gets a fresh frame: the written buffer may still be the output's (an output may
    // confirm while it is inside sendMsg) or partly wait in m_pendingBuffers.
    BufferPtr next = Singleton<BufferManager>::instance()->allocateFrame();
    auto self = shared_from_this();
    m_socket->async_read_some(
        boost::asio::buffer(next->data(), next->tailroom()),
        [self, next](const boost::system::error_code& error, size_t bytes) { self->onRead(next, error, bytes); });
}

void RedirectTcp::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        KV_LOG_DEBUG("redirect tcp read message failed, error:%u message:%s", static_cast<unsigned>(error.value()),
                     error.message().c_str());
        if (error == boost::asio::error::eof && !m_closed) {
            // The client ended its sending direction; it may still wait for the answer (RFC 9293
            // section 3.6), so only that direction ends.
            m_readEnded = true;
            if (m_pendingBuffers.empty()) {
                endUpload();
            }
            // else: the end goes up once the waiting bytes did (startRead)
            return;
        }
        cancelSession();
        return;
    }
    buffer->setSize(bytes);
    uploadTcp(buffer, nullptr);
}

size_t RedirectTcp::uploadTcp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    std::shared_ptr<Session> session = m_session.lock();
    if (m_closed || !session) {
        KV_LOG_ERROR("redirect up load tcp message failed, share session is released");
        return 0;
    }
    if (!m_pendingBuffers.empty()) {
        // Bytes wait already: these go behind them, in order.
        m_pendingBuffers.push_back(buffer);
        startRead();
        return 0;
    }
    const size_t taken = session->sendToOutput(buffer, endpoint);
    if (taken < buffer->size()) {
        buffer->advance(taken);
        m_pendingBuffers.push_back(buffer);
    }
    return taken;
}

void RedirectTcp::startRead()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (m_closed || !session || m_pendingBuffers.empty()) {
        return;
    }
    while (!m_pendingBuffers.empty()) {
        const BufferPtr& buffer = m_pendingBuffers.front();
        const size_t taken = session->sendToOutput(buffer, nullptr);
        if (taken < buffer->size()) {
            buffer->advance(taken);
            m_timerArmed = false;
            startFlushTimer();
            return;
        }
        m_pendingBuffers.pop_front();
    }
    if (m_readEnded) {
        endUpload();
    }
}

void RedirectTcp::endUpload()
{
    if (m_uploadEnded) {
        return;
    }
    m_uploadEnded = true;
    if (std::shared_ptr<Session> session = m_session.lock()) {
        session->onInputFinished();
    }
}

void RedirectTcp::startFlushTimer()
{
    if (m_timerArmed || !m_timer) {
        return;
    }
    m_timerArmed = true;
    if (m_timer->isHalted()) {
        return;
    }
    m_timer->expires_after(AsioClock::duration(kFlushRetryTicks));
    std::weak_ptr<RedirectTcp> weak = weak_from_this();
    m_timer->async_wait([weak](const boost::system::error_code& error) {
        if (auto self = weak.lock()) {
            self->onFlushTimer(error);
        }
    });
}

void RedirectTcp::onFlushTimer(const boost::system::error_code& error)
{
    if (error) {
        return;
    }
    m_timerArmed = false;
    startRead();
}

size_t RedirectTcp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    if (m_closed) {
        KV_LOG_ERROR("send message(length:%u) redirect tcp failed, rpc tcp is close",
                     static_cast<unsigned>(buffer ? buffer->size() : 0));
        return 0;
    }
    if (!buffer) {
        return 0;
    }
    const size_t size = buffer->size();
    m_writes.push(buffer);
    return size;
}

void RedirectTcp::writeGathered(StreamWriter::Buffers buffers)
{
    if (!m_socket) {
        KV_LOG_ERROR("nfs async send message failed, share session is released");
        m_writes.clear();
        return;
    }
    auto self = shared_from_this();
    m_socket->async_write_some(buffers, [self](const boost::system::error_code& error, size_t bytes) {
        self->m_writes.onWritten(error, bytes);
    });
}

void RedirectTcp::writeFailed(const boost::system::error_code& error)
{
    KV_LOG_DEBUG("nfs async send message failed, error code:%d, message:%s, %p", error.value(), error.message().c_str(),
                 static_cast<void*>(this));
    cancelSession();
}

void RedirectTcp::bufferWritten(const BufferPtr& buffer, size_t total)
{
    if (std::shared_ptr<Session> session = m_session.lock()) {
        session->onInputSent(total, buffer);
    }
}

void RedirectTcp::writesDrained()
{
    if (m_finishPending) {
        endSending();
    }
}

void RedirectTcp::finish()
{
    if (m_closed) {
        return;
    }
    m_finishPending = true;
    if (m_writes.empty()) {
        endSending();
    }
}

void RedirectTcp::endSending()
{
    m_finishPending = false;
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->shutdown(Socket::shutdown_send, ignored);
    }
}

void RedirectTcp::cancelSession()
{
    if (std::shared_ptr<Session> session = m_session.lock()) {
        session->cancel();
    }
}

void RedirectTcp::close()
{
    if (m_timer) {
        m_timer->halt();
        m_timer.reset();
    }
    if (m_socket && m_socket->is_open()) {
        boost::system::error_code error;
        m_socket->close(error);
        if (error) {
            KV_LOG_ERROR("close redirect tcp socket failed:%s", error.message().c_str());
        }
    }
    m_writes.clear();
    m_pendingBuffers.clear();
    m_closed = true;
}

void RedirectTcp::cancel()
{
    if (!m_socket) {
        return;
    }
    boost::system::error_code error;
    m_socket->cancel(error);
    if (error) {
        KV_LOG_ERROR("cancel redirect tcp socket failed:%s", error.message().c_str());
    }
}

} // namespace kvproxy
