#include "divert/rpcDivertManager.h"

#include <arpa/inet.h>

#include <cstring>

#include <boost/asio/ip/address.hpp>

#include "client/BufferManager.h"
#include "common/AddressText.h"
#include "common/EngineThread.h"
#include "common/FarloLog.h"

namespace kvproxy {

void RpcDivertManager::initial(const std::shared_ptr<boost::asio::io_context>& loop, const Endpoint& endpoint,
                               Callback callback)
{
    assertEngineThread();
    const std::string& address = endpoint.address;
    const uint32_t port = endpoint.port;
    if (address.empty() || port == 0 || port > 65535 || !loop) {
        return;
    }
    if (m_running.load()) {
        return;
    }
    try {
        m_loop = loop;
        m_routeAdapter = std::make_shared<RouteAdapter>();
        m_address = address;
        m_port = static_cast<uint16_t>(port);
        openSocket();
        m_callback = std::move(callback);
        KV_LOG_DEBUG("RpcDivertManager initial:%s:%d", address.c_str(), static_cast<int>(port));
        m_running.store(true);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("initial divert rpc failed , message:%s", error.what());
    }
}

void RpcDivertManager::openSocket()
{
    boost::system::error_code parseError;
    const auto address = boost::asio::ip::make_address(m_address, parseError);
    if (parseError) {
        throw boost::system::system_error(parseError);
    }
    // Anyone who can reach this socket can pull addresses out of the tunnel; it listens on this
    // machine only.
    if (!address.is_loopback()) {
        throw boost::system::system_error(make_error_code(boost::system::errc::permission_denied),
                                          "divert rpc listens on loopback only");
    }
    auto socket = std::make_shared<Socket>(*m_loop);
    socket->open(boost::asio::ip::udp::v4());
    socket->set_option(boost::asio::socket_base::reuse_address(true));
    socket->bind(boost::asio::ip::udp::endpoint(address, m_port));
    m_divertRpcSocket = socket;
    startReceive();
}

void RpcDivertManager::startReceive()
{
    std::shared_ptr<Socket> socket = m_divertRpcSocket;
    if (!socket) {
        return;
    }
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    auto sender = std::make_shared<boost::asio::ip::udp::endpoint>();
    socket->async_receive_from(boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()), *sender,
                               [this, socket, buffer, sender](const boost::system::error_code& error, size_t length) {
                                   onReceive(socket, buffer, sender, error, length);
                               });
}

void RpcDivertManager::onReceive(const std::shared_ptr<Socket>& socket, const BufferPtr& buffer,
                                 const std::shared_ptr<boost::asio::ip::udp::endpoint>& sender,
                                 const boost::system::error_code& error, size_t length)
{
    assertEngineThread();
    if (error) {
        KV_LOG_DEBUG("divert rpc input udp read message failed, error:%u message:%s",
                     static_cast<unsigned>(error.value()), error.message().c_str());
    }
    // A completion of a socket that has since been closed or replaced belongs to nobody.
    if (socket != m_divertRpcSocket) {
        return;
    }
    if (error) {
        if (m_running.load()) {
            boost::system::error_code ignored;
            m_divertRpcSocket->close(ignored);
            m_divertRpcSocket.reset();
            try {
                openSocket();
            } catch (const std::exception& reopenError) {
                // The engine goes on without the receiver; the next start of the divert tries again.
                KV_LOG_ERROR("initial divert rpc failed , message:%s", reopenError.what());
                m_running.store(false);
            }
        }
        return;
    }
    if (!sender->address().is_loopback()) {
        KV_LOG_ERROR("divert rpc message from %s dropped", sender->address().to_string().c_str());
    } else if (length < 8) {
        KV_LOG_ERROR("divert rpc udp buffer length wrong:%d", static_cast<int>(length));
    } else {
        buffer->setSize(length);
        handleMessage(buffer);
    }
    startReceive();
}

void RpcDivertManager::handleMessage(const BufferPtr& buffer)
{
    uint32_t type = 0;
    std::memcpy(&type, buffer->data(), 4);
    if (type != kBlackRoute) {
        KV_LOG_ERROR("unknow rpc divert message:%d", static_cast<int>(type));
        return;
    }
    uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, buffer->data() + 4, 4);
    const uint32_t address = ntohl(networkOrder);
    if (m_callback) {
        m_callback(address, "local");
    }
    const std::string text = ipv4ToString(address);
    if (m_routeAdapter) {
        m_routeAdapter->addBlackRoute(text);
    }
    KV_LOG_DEBUG("add black route:%s", text.c_str());
}

void RpcDivertManager::stop()
{
    assertEngineThread();
    if (m_divertRpcSocket) {
        boost::system::error_code error;
        m_divertRpcSocket->close(error);
        if (error) {
            KV_LOG_ERROR("stop m_divertRpcSocket failed, message:%s", error.message().c_str());
        } else {
            m_divertRpcSocket.reset();
        }
    }
    m_loop.reset();
    m_routeAdapter.reset();
    m_callback = nullptr;
    m_running.store(false);
}

} // namespace kvproxy
