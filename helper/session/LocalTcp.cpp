#include "session/LocalTcp.h"

#include <boost/asio/error.hpp>

#include "client/BufferManager.h"
#include "common/FarloLog.h"

namespace kvproxy {

using boost::asio::ip::tcp;

void LocalTcp::init(boost::asio::io_context& io, const EndPointAdapter& endpoint, const DirectSocketSettings& settings)
{
    m_endpoint = endpoint;
    const tcp::endpoint destination = m_endpoint.tcpEndpoint();
    m_socket = std::make_shared<tcp::socket>(io);
    m_socket->open(destination.protocol());
    protectDirectSocket(settings, m_socket->native_handle(), endpoint);
    // A flow diverted to a local service (the HTTP filter's, the CDN optimizer's) reaches it on
    // loopback from loopback: the service sees the flow as the engine's own and looks it up by
    // this socket's port.
    const bool toLocalService = endpoint.flag() != 0 || endpoint.m_cdnOptimizer;
    if (!settings.bindAddress.empty() && !toLocalService) {
        m_socket->bind(tcp::endpoint(boost::asio::ip::make_address(settings.bindAddress), 0));
    }
    onOpened();
    auto self = shared_from_this();
    m_socket->async_connect(destination, [self](const boost::system::error_code& error) { self->onConnect(error); });
}

void LocalTcp::onConnect(const boost::system::error_code& error)
{
    if (error) {
        KV_LOG_DEBUG("local tcp session connect to server failed, %s, code:%d, message:%s",
                     m_endpoint.addressPortText().c_str(), error.value(), error.message().c_str());
        failSession();
        return;
    }
    m_ready = true;
    reportLocalPort();
    if (auto session = m_session.lock()) {
        session->startInputRead();
    }
    readData(BufferPtr());
}

size_t LocalTcp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&)
{
    if (!m_socket || !m_ready || !buffer || buffer->empty()) {
        return 0;
    }
    if (!m_writes.admits()) {
        // The destination does not take the stream as fast as the client sends: the client's
        // input keeps the bytes (and its window closes) until the queue has room again.
        return 0;
    }
    const size_t size = buffer->size();
    m_writes.push(buffer);
    return size;
}

void LocalTcp::writeGathered(StreamWriter::Buffers buffers)
{
    auto self = shared_from_this();
    m_socket->async_write_some(buffers, [self](const boost::system::error_code& error, size_t bytes) {
        self->m_writes.onWritten(error, bytes);
    });
}

void LocalTcp::writeFailed(const boost::system::error_code& error)
{
    KV_LOG_DEBUG("local tcp async send message failed, error code:%d, message:%s, %p", error.value(),
                 error.message().c_str(), static_cast<void*>(this));
    failSession();
}

void LocalTcp::writesDrained()
{
    if (m_finishPending) {
        shutdownSend();
    }
}

void LocalTcp::roomAgain()
{
    if (auto session = m_session.lock(); session && m_ready) {
        session->startInputRead();
    }
}

void LocalTcp::bufferWritten(const BufferPtr& buffer, size_t total)
{
    if (auto session = m_session.lock()) {
        session->onOutputSent(total, prepareFrame(buffer));
    }
}

void LocalTcp::readData(const BufferPtr& buffer)
{
    if (!m_socket) {
        return;
    }
    BufferPtr frame = prepareFrame(buffer);
    const size_t room = frame->capacity() - frame->offset();
    if (m_bulkRead && room < kBulkReadBytes) {
        frame->resetCapacity(BufferManager::kHeadroom + kBulkReadBytes, frame->flags());
        frame->initHeadroom(BufferManager::kHeadroom);
    } else if (!m_bulkRead && room > BufferManager::kFrameCapacity) {
        // The flow went quiet: an idle read holds a frame, not a bulk buffer.
        frame = prepareFrame(BufferPtr());
    }
    auto self = shared_from_this();
    m_socket->async_read_some(
        boost::asio::buffer(frame->data(), frame->capacity() - frame->offset()),
        [self, frame](const boost::system::error_code& error, size_t bytes) { self->onRead(frame, error, bytes); });
}

void LocalTcp::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error == boost::asio::error::eof && m_ready) {
        // The destination ended its sending direction: the client gets its FIN once the bytes
        // before it are delivered and may still send (RFC 9293 section 3.6). No read is armed again.
        KV_LOG_DEBUG("local tcp stream ended by the peer, %p", static_cast<void*>(this));
        m_ends.peerEnded(m_session);
        return;
    }
    if (error || !m_ready) {
        KV_LOG_DEBUG("local tcp read message failed, error:%u message:%s, buffer length:%d",
                     static_cast<unsigned>(error.value()), error.message().c_str(), static_cast<int>(bytes));
        failSession();
        return;
    }
    buffer->setSize(bytes);
    // A read that filled its buffer left more in the socket: the next ones take a stream's worth
    // at a time (one system call, one write into the stack, one large segment toward the device).
    m_bulkRead = bytes == buffer->capacity() - buffer->offset() ||
                 (m_bulkRead && bytes >= BufferManager::kFrameCapacity - BufferManager::kHeadroom);
    auto session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("local tcp shared session is nullptr");
        return;
    }
    // The next read starts when the session hands the buffer back (continueRead).
    session->sendToInput(buffer, nullptr, std::string());
}

void LocalTcp::continueRead(uint32_t, const BufferPtr& buffer)
{
    readData(buffer);
}

size_t LocalTcp::recvMsg(const BufferPtr& buffer)
{
    if (!m_socket) {
        KV_LOG_TRACE("recv local message failed, tcp socket is null");
        return 0;
    }
    boost::system::error_code error;
    const size_t n =
        m_socket->read_some(boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()), error);
    if (error) {
        KV_LOG_ERROR("recv tcp msg failed, message:%s", error.message().c_str());
        failSession();
        return 0;
    }
    return n;
}

void LocalTcp::asyncSend(const BufferPtr& buffer, Completion completion)
{
    if (!m_socket) {
        KV_LOG_TRACE("async send local message failed, tcp socket is null");
        return;
    }
    m_socket->async_write_some(
        boost::asio::buffer(buffer->data(), buffer->size()),
        [buffer, completion](const boost::system::error_code& error, size_t bytes) { completion(error, bytes); });
}

void LocalTcp::asyncRecvMsg(const BufferPtr& buffer, Completion completion)
{
    if (!m_socket) {
        KV_LOG_TRACE("async recv local message failed, tcp socket is null");
        return;
    }
    m_socket->async_read_some(
        boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()),
        [buffer, completion](const boost::system::error_code& error, size_t bytes) { completion(error, bytes); });
}

void LocalTcp::finishUpload()
{
    m_finishPending = true;
    if (m_writes.empty()) {
        shutdownSend();
    }
}

void LocalTcp::shutdownSend()
{
    m_finishPending = false;
    if (!m_socket) {
        return;
    }
    // Sends our FIN after the queued bytes; the far side's answer is still read.
    boost::system::error_code error;
    m_socket->shutdown(tcp::socket::shutdown_send, error);
    if (error) {
        KV_LOG_DEBUG("local tcp half close failed:%s", error.message().c_str());
        failSession();
        return;
    }
    m_ends.uploadEnded(m_session);
}

void LocalTcp::cancel()
{
    // The read that our own shutdown ends is a failure, not the peer's end.
    m_ready = false;
    if (!m_socket) {
        return;
    }
    boost::system::error_code error;
    m_socket->shutdown(tcp::socket::shutdown_both, error);
    if (error) {
        // A socket that never connected cannot be shut down; it is of no further use.
        KV_LOG_DEBUG("local cancel tcp socket failed:%s", error.message().c_str());
        m_socket->close(error);
        m_socket.reset();
    }
}

void LocalTcp::reportLocalPort()
{
    // A flow diverted to the HTTP filter's service: the service asks the gateway, by this
    // connection's local port, where the flow was meant to go.
    if (m_endpoint.flag() == 0 || !m_localPortCallback) {
        return;
    }
    boost::system::error_code error;
    const tcp::endpoint local = m_socket ? m_socket->local_endpoint(error) : tcp::endpoint();
    if (!error && local.port() != 0) {
        m_reportedPort = local.port();
        KV_LOG_DEBUG("get local tcp port:%u", static_cast<unsigned>(m_reportedPort));
        m_localPortCallback(m_reportedPort, false, nullptr);
    }
}

void LocalTcp::close()
{
    // The port is the flow's until its socket closes (the peer's end may come first, and the
    // client's bytes still go out after it): taken back here, once.
    if (m_reportedPort != 0 && m_localPortCallback) {
        KV_LOG_DEBUG("get local tcp port:%u release", static_cast<unsigned>(m_reportedPort));
        m_localPortCallback(m_reportedPort, true, nullptr);
        m_reportedPort = 0;
    }
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
        m_socket.reset();
    }
    m_writes.clear();
    m_ready = false;
}

int LocalTcp::nativeHandle()
{
    return m_socket ? static_cast<int>(m_socket->native_handle()) : -1;
}

std::string LocalTcp::keyText()
{
    return socketKeyText("tcp:", m_socket, "local tcp get remote address failed, message:%s");
}

void LocalTcp::failSession()
{
    // The destination refused, reset or cut the connection: the client's stream is reset too.
    if (auto session = m_session.lock()) {
        session->abortFlow();
    }
}

} // namespace kvproxy
