// The UDP transport of a multi-link ping line (see the header).
#include "ping/multilink/MultiLinkUdpPing.h"

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "ping/multilink/MultiLinkProbe.h"

namespace kvproxy {

// Carries a ping line's probes over one connected UDP socket and passes what comes back to the
// line's session. Once init has set the socket up, receiving sustains itself: onRead hands each
// completion to deliverReply and arms the next receive only while that returns true.
// switchBasicFlow replaces the socket in mid-line, and m_socketNumber tells completions of the old
// one from those of the new. Until init and after close, m_socket is null and nothing is sent or
// received.
void MultiLinkUdpPing::init(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& destination)
{
    m_endpoint = *destination;
    const boost::asio::ip::udp::endpoint peer = m_endpoint.udpEndpoint();
    m_socket = std::make_unique<boost::asio::ip::udp::socket>(io);
    m_socket->open(peer.protocol());
    const std::string& local = Singleton<ClientConfigure>::instance()->defaultConfig().m_localaddress;
    if (!local.empty()) {
        m_socket->bind({boost::asio::ip::make_address(local), 0});
    }
    // Runs between open and connect: the callback needs a descriptor, and connecting a UDP socket
    // already picks its route.
    protect();
    m_socket->connect(peer);
    readData(nullptr);
}

void MultiLinkUdpPing::protect()
{
    const ClientConfig& game = Singleton<ClientConfigure>::instance()->getGameConfig(m_endpoint.gameId());
    if (game.m_socketCallback && m_socket) {
        game.m_socketCallback(m_socket->native_handle(), m_endpoint.tag() != 0);
    }
}

size_t MultiLinkUdpPing::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*remote*/)
{
    // Wrapped before data() and size() are read, so that the datagram sent is the wrapped one.
    multilink::wrapProbe(buffer);
    if (!m_socket) {
        return 0;
    }
    // This overload throws boost::system::system_error when the send fails; it does not return 0
    // for it.
    return m_socket->send(boost::asio::buffer(buffer->data(), buffer->size()));
}

void MultiLinkUdpPing::readData(const BufferPtr& given)
{
    BufferPtr buffer = given;
    // A given buffer is reused only if a full m_mtu still fits behind the headroom.
    if (buffer && buffer->capacity() >= BufferManager::kHeadroom + m_mtu) {
        buffer->initHeadroom(BufferManager::kHeadroom);
    } else {
        buffer = Singleton<BufferManager>::instance()->allocateSized(m_mtu);
    }
    // A receive of a socket the line has since replaced (switchBasicFlow) ends with it, not the line.
    asyncRecvMsg(buffer, [self = shared_from_this(), buffer,
                          socket = m_socketNumber](const boost::system::error_code& error, size_t bytes) {
        // A receive started as number 0 and aborted by a switch finds 1 here, so its error never
        // reaches onRead.
        if (socket == self->m_socketNumber) {
            self->onRead(buffer, error, bytes);
        }
    });
}

void MultiLinkUdpPing::asyncRecvMsg(const BufferPtr& buffer, Completion completion)
{
    // The completion is dropped uncalled, which ends the receive chain when onRead asks for more
    // after close().
    if (!m_socket) {
        KV_LOG_TRACE("async recv message failed, udp socket is null");
        return;
    }
    m_socket->async_receive(boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()),
                            std::move(completion));
}

void MultiLinkUdpPing::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (multilink::deliverReply("MultiLinkUdpPing", m_session, buffer, error, bytes)) {
        readData(nullptr);
    }
}

void MultiLinkUdpPing::switchBasicFlow(bool basic)
{
    // Set before the socket check and before protect(), which passes the tag on to the callback.
    m_endpoint.setTag(basic ? 1 : 0);
    if (!m_socket) {
        return;
    }
    bool replaced = false;
    try {
        // Peer and io_context are taken while the old socket is still open; if this throws,
        // replaced is false and the line keeps that socket.
        const boost::asio::ip::udp::endpoint peer = m_socket->remote_endpoint();
        auto& io = static_cast<boost::asio::io_context&>(m_socket->get_executor().context());
        m_socket->close();
        // close() only queues the aborted completion, so the number has changed by the time it
        // runs.
        ++m_socketNumber;
        replaced = true;
        m_socket = std::make_unique<boost::asio::ip::udp::socket>(io);
        m_socket->open(peer.protocol());
        protect();
        m_socket->connect(peer);
        readData(nullptr);
    } catch (const boost::system::system_error& e) {
        KV_LOG_ERROR("tunnel udp switch basic flow failed, message:%s", e.what());
        if (replaced) {
            // The old socket and its receive are gone and the new one hears nothing: the line
            // ends here, as it would at a failed receive.
            cancelSession();
        }
    }
}

void MultiLinkUdpPing::cancelSession()
{
    multilink::cancelLine("MultiLinkUdpPing", m_session);
}

void MultiLinkUdpPing::cancel()
{
    if (!m_socket) {
        return;
    }
    boost::system::error_code error;
    // The socket stays open under the same number, so the aborted receive does reach onRead with
    // its error.
    m_socket->cancel(error);
    if (error) {
        KV_LOG_ERROR("cancel MultiLinkUdpPing socket failed:%s", error.message().c_str());
    }
}

void MultiLinkUdpPing::close()
{
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
        m_socket.reset();
    }
}

} // namespace kvproxy
