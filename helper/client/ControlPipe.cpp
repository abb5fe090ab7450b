// Control pipe: a connected loopback socket pair, a read loop on the engine thread, and a writer
// for every other thread.
#include "client/ControlPipe.h"

#include <unistd.h>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "common/UdpSocketPair.h"

namespace kvproxy {

using boost::asio::ip::udp;

ControlPipe::ControlPipe(std::shared_ptr<boost::asio::io_context> ioContext, Handler handler)
    : m_ioContext(std::move(ioContext)), m_handler(std::move(handler))
{
}

namespace {

// A socket of the loop over an open descriptor; none (and the descriptor closed) when it fails.
std::shared_ptr<udp::socket> adopt(boost::asio::io_context& io, int fd)
{
    if (fd < 0) {
        KV_LOG_ERROR("create udp socket pair failed");
        return nullptr;
    }
    auto socket = std::make_shared<udp::socket>(io);
    boost::system::error_code error;
    socket->assign(udp::v4(), fd, error);
    if (error) {
        ::close(fd);
        return nullptr;
    }
    return socket;
}

} // namespace

void ControlPipe::open()
{
    const int64_t pair = createConnectedUdpSocketPair();
    if (auto socket = adopt(*m_ioContext, socketPairSecond(pair))) {
        m_readSocket = socket;
        KV_LOG_INFO("local management port:%d", static_cast<int>(readPort()));
    }
    if (auto socket = adopt(*m_ioContext, socketPairFirst(pair))) {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        m_writeSocket = socket;
    }
    read(BufferPtr());
}

uint16_t ControlPipe::readPort() const
{
    if (!m_readSocket) {
        return 0;
    }
    boost::system::error_code error;
    const udp::endpoint local = m_readSocket->local_endpoint(error);
    return error ? 0 : local.port();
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
    // A new endpoint for every read: an answer still in flight to the last sender keeps its own.
    auto sender = std::make_shared<udp::endpoint>();
    auto space = boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset());
    m_readSocket->async_receive_from(
        space, *sender,
        [self = shared_from_this(), buffer, sender](const boost::system::error_code& error, size_t bytes) mutable {
            self->onRead(std::move(buffer), std::move(sender), error, bytes);
        });
}

void ControlPipe::onRead(BufferPtr buffer, std::shared_ptr<udp::endpoint> sender,
                         const boost::system::error_code& error, size_t bytes)
{
    if (error || bytes == 0) {
        KV_LOG_DEBUG("pipe server read message failed:%u", static_cast<unsigned>(error ? error.value() : 0));
        // A cancelled read (the pipe was closed) or a stopped loop ends the reader. Any other
        // failure replaces the pipe with a new pair on new ports.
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
        std::shared_ptr<udp::socket> socket = m_readSocket;
        const Reply reply = [socket, sender](const uint8_t* data, size_t size) {
            if (!socket) {
                throw boost::system::system_error(boost::asio::error::bad_descriptor);
            }
            socket->send_to(boost::asio::buffer(data, size), *sender);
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
    try {
        if (m_writeSocket->send(boost::asio::buffer(datagram)) == 0) {
            KV_LOG_ERROR("send control message failed.");
        }
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("send control message failed, error:%s", error.what());
    }
}

} // namespace kvproxy
