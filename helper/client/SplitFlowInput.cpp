// Split-flow input: a read loop over one datagram socket and synchronous writes.
#include "client/SplitFlowInput.h"

#include "client/BufferManager.h"
#include "client/InputManager.h"
#include "common/FarloLog.h"

namespace kvproxy {

// The manager is held as a plain pointer and used for each packet read, so it must outlive this
// input and any read still pending.
SplitFlowInput::SplitFlowInput(InputManager* manager, std::shared_ptr<boost::asio::ip::udp::socket> socket)
    : m_inputManager(manager), m_socket(std::move(socket))
{
}

// The object must already be owned by a shared_ptr, because startRead calls shared_from_this. The
// null buffer makes it allocate the first frame.
bool SplitFlowInput::initial(bool /*flag*/)
{
    startRead(BufferPtr());
    return true;
}

void SplitFlowInput::startRead(BufferPtr buffer)
{
    const BufferManager* manager = Singleton<BufferManager>::instance();
    if (!buffer) {
        buffer = manager->allocateFrame();
    }
    manager->resetFrame(*buffer, true);
    if (!m_socket) {
        return;
    }
    // Offers only the room behind the frame's offset: capacity 2000 and offset 100 leave 1900
    // bytes.
    auto space = boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset());
    // The handler owns a reference to this object and to the buffer, so both survive until the
    // read completes, even after stop.
    m_socket->async_receive(
        space, [self = shared_from_this(), buffer](const boost::system::error_code& error, size_t bytes) mutable {
            self->onRead(std::move(buffer), error, bytes);
        });
}

// Keeps one read pending at a time. An error or an empty datagram is logged and reading goes on;
// only a socket removed by stop ends the loop, which is how the cancelled read finishes.
void SplitFlowInput::onRead(BufferPtr buffer, const boost::system::error_code& error, size_t bytes)
{
    if (!error && bytes > 0) {
        // The socket never writes past the space it was given; setSize checks it all the same.
        buffer->setSize(bytes);
        m_inputManager->onInputPacket(buffer);
    } else {
        KV_LOG_ERROR("split flow server read message failed:%u", static_cast<unsigned>(error ? error.value() : 0));
    }
    if (m_socket) {
        // The manager may have kept the packet: read into a fresh buffer then.
        startRead(buffer->useCount() > 1 ? BufferPtr() : std::move(buffer));
    }
}

// A failed or short send is logged and not repeated, so the packet is lost. The buffer stays with
// the caller.
void SplitFlowInput::write(BufferPtr& buffer)
{
    if (!m_socket) {
        KV_LOG_ERROR("split flow udp socket is nullptr");
        return;
    }
    if (!buffer) {
        return;
    }
    boost::system::error_code error;
    const size_t sent = m_socket->send(boost::asio::buffer(buffer->data(), buffer->size()), 0, error);
    if (error) {
        KV_LOG_ERROR("send split flow udp msg failed, message:%s", error.message().c_str());
        return;
    }
    if (sent < buffer->size()) {
        KV_LOG_ERROR("split flow send all msg failed, send size:%d, buffer size:%d", static_cast<int>(sent),
                     static_cast<int>(buffer->size()));
    }
}

// Dropping the pointer is what ends the read loop and makes later writes and a second stop return
// early.
void SplitFlowInput::stop()
{
    if (!m_socket) {
        return;
    }
    boost::system::error_code ignored;
    m_socket->cancel(ignored);
    m_socket->close(ignored);
    m_socket.reset();
}

} // namespace kvproxy
