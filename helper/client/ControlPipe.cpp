// Control pipe: an unnamed Unix datagram socket pair, a read loop on the engine thread, and a
// writer for every other thread.
#include "client/ControlPipe.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/local/connect_pair.hpp>

#include "client/BufferManager.h"
#include "common/FarloLog.h"

namespace kvproxy {

ControlPipe::ControlPipe(std::shared_ptr<boost::asio::io_context> ioContext, Handler handler)
    : m_ioContext(std::move(ioContext)), m_handler(std::move(handler))
{
}

void ControlPipe::open()
{
    auto readSocket = std::make_shared<Socket>(*m_ioContext);
    auto writeSocket = std::make_shared<Socket>(*m_ioContext);
    boost::system::error_code error;
    boost::asio::local::connect_pair(*readSocket, *writeSocket, error);
    if (error) {
        KV_LOG_ERROR("create socket pair failed:%s", error.message().c_str());
        return;
    }
    m_readSocket = readSocket;
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        m_writeSocket = writeSocket;
    }
    read(BufferPtr());
}

void ControlPipe::close()
{
    boost::system::error_code ignored;
    if (m_readSocket) {
        m_readSocket->cancel(ignored);
        m_readSocket->close(ignored);
        m_readSocket.reset();
    }
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_writeSocket) {
        m_writeSocket->cancel(ignored);
        m_writeSocket->close(ignored);
        m_writeSocket.reset();
    }
}

void ControlPipe::read(BufferPtr buffer)
{
    if (!m_readSocket) {
        return;
    }
    const BufferManager* manager = Singleton<BufferManager>::instance();
    if (!buffer) {
        buffer = manager->allocateFrame();
    }
    manager->resetFrame(*buffer, false);
    auto space = boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset());
    m_readSocket->async_receive(
        space,
        // Weak: a read still queued when the loop stops must not keep the pipe, and through it
        // the loop that holds the read, alive for ever.
        [weak = weak_from_this(), buffer](const boost::system::error_code& error, size_t bytes) mutable {
            if (auto self = weak.lock()) {
                self->onRead(std::move(buffer), error, bytes);
            }
        });
}

void ControlPipe::onRead(BufferPtr buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error || bytes == 0) {
        KV_LOG_DEBUG("pipe server read message failed:%u", static_cast<unsigned>(error ? error.value() : 0));
        // A cancelled read (the pipe was closed) or a stopped loop ends the reader. Any other
        // failure replaces the pipe with a new pair.
        if (error == boost::asio::error::operation_aborted || !m_readSocket || m_ioContext->stopped()) {
            return;
        }
        close();
        open();
        return;
    }
    buffer->setSize(bytes);
    std::optional<ControlMessage> message = parseControlMessage(buffer->data(), buffer->size());
    if (!message) {
        KV_LOG_ERROR("control message of %u bytes is too short, dropped", static_cast<unsigned>(bytes));
    } else {
        std::shared_ptr<Socket> socket = m_readSocket;
        const Reply reply = [socket](const uint8_t* data, size_t size) {
            if (!socket || !socket->is_open()) {
                throw boost::system::system_error(boost::asio::error::bad_descriptor);
            }
            if (::send(socket->native_handle(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
                errno != EWOULDBLOCK) {
                throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()));
            }
        };
        m_handler(*message, reply);
    }
    if (!m_ioContext->stopped()) {
        read(std::move(buffer));
    }
}

void ControlPipe::send(uint32_t type, const std::string& payload)
{
    const std::string datagram = encodeControlMessage(type, payload);
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!m_writeSocket) {
        return;
    }
    // Not through the socket object: its synchronous send waits for room, and a thread of the
    // shell must never wait for the engine thread.
    if (::send(m_writeSocket->native_handle(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        KV_LOG_ERROR("send control message failed, error:%s", std::strerror(errno));
    }
}

} // namespace kvproxy
