#include "udptunnel/UdpTunnelClient.h"

#include "common/FarloLog.h"
#include "udptunnel/UdpTunnel.h"
#include "udptunnel/udpTunnelUtils.h"

namespace kvproxy {

UdpTunnelClient::UdpTunnelClient(std::string connectId, std::string serverAddress, uint16_t serverPort,
                                 std::shared_ptr<boost::asio::ip::udp::socket> socket, Callback callback)
    : m_callback(std::move(callback)), m_socket(std::move(socket)), m_serverAddress(std::move(serverAddress)),
      m_serverPort(serverPort), m_connectId(std::move(connectId))
{
}

void UdpTunnelClient::allocateTunnelId()
{
    const uint16_t id = UdpTunnel::instance()->allocateTunnelId(m_connectId, m_serverAddress, shared_from_this());
    m_tunnelId.store(id);
    m_freed.store(false);
    KV_LOG_DEBUG("UdpTunnelClient allocate tunnel id (%s:%d) : %d ", m_serverAddress.c_str(),
                 static_cast<int>(m_serverPort), static_cast<int>(id));
}

void UdpTunnelClient::freeTunnelId()
{
    try {
        UdpTunnel::instance()->freeTunnelId(m_connectId, m_serverAddress, m_tunnelId.load());
    } catch (const std::exception&) {
        return;
    }
    m_freed.store(true);
    KV_LOG_DEBUG("UdpTunnelClient free tunnel id(%s:%d) : %d ", m_serverAddress.c_str(), static_cast<int>(m_serverPort),
                 static_cast<int>(m_tunnelId.load()));
}

bool UdpTunnelClient::send(const BufferPtr& packet)
{
    try {
        return UdpTunnel::instance()->sendMsg(shared_from_this(), m_connectId, m_serverAddress, m_tunnelId.load(),
                                              packet);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("send msg error:%s", error.what());
        return false;
    }
}

int32_t UdpTunnelClient::sendMsg(const BufferPtr& buffer)
{
    const uint16_t id = m_tunnelId.load();
    if (id == 0) {
        KV_LOG_ERROR("UdpTunnelClient::sendMsg invalid tunnel id ! %d", static_cast<int>(id));
    }
    BufferPtr packet = udpTunnelUtils::setID(buffer, id);
    if (!packet) {
        KV_LOG_ERROR("send msg failed:%d", static_cast<int>(id));
        return 0;
    }
    send(packet);
    return static_cast<int32_t>(buffer->size());
}

int32_t UdpTunnelClient::sendConnectMsg(const BufferPtr& buffer)
{
    try {
        ++m_connectMsgCount;
        const uint16_t id = m_tunnelId.load();
        KV_LOG_DEBUG("send control packet , connectid %s id %d  server %s:%d", m_connectId.c_str(),
                     static_cast<int>(id), m_serverAddress.c_str(), static_cast<int>(m_serverPort));
        if (id == 0) {
            KV_LOG_DEBUG("UdpTunnelClient::sendConnectMsg invalid tunnel id ! %d", static_cast<int>(id));
        }
        BufferPtr packet = udpTunnelUtils::setID(buffer, id);
        if (!packet) {
            KV_LOG_DEBUG("UdpTunnelClient::sendConnectMsg allocate pakcet failed %d", static_cast<int>(id));
        } else {
            send(packet);
        }
    } catch (const std::exception&) {
    }
    return 0;
}

void UdpTunnelClient::deliver(const BufferPtr& packet)
{
    if (!m_freed.load() && m_callback) {
        m_callback(packet);
    }
}

} // namespace kvproxy
