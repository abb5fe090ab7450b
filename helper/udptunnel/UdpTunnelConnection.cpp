#include "udptunnel/UdpTunnelConnection.h"

#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "multi_hop_session/MultiLinkSocketBase.h"
#include "udptunnel/UdpTunnel.h"
#include "udptunnel/UdpTunnelClient.h"
#include "udptunnel/udpTunnelUtils.h"

namespace kvproxy {

namespace {

// Every open runs on the tunnel thread: a plain counter serves.
uint32_t g_connectionCounter = 0;

std::atomic<UdpTunnelConnection::Clock> g_clock{nullptr};

} // namespace

void UdpTunnelConnection::setClock(Clock clock)
{
    g_clock.store(clock);
}

uint32_t UdpTunnelConnection::nowMs()
{
    const Clock clock = g_clock.load();
    return clock != nullptr ? clock() : LinkProbes::nowMs();
}

UdpTunnelConnection::UdpTunnelConnection()
{
    onActivity();
    m_createdAt = nowMs();
}

UdpTunnelConnection::~UdpTunnelConnection()
{
    if (m_keepAliveTimer) {
        m_keepAliveTimer->halt();
    }
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
    }
}

bool UdpTunnelConnection::open(uint16_t mtu, const std::string& connectId, const PbOptionInfo& options,
                               const std::string& serverAddress, uint32_t serverPort, std::shared_ptr<Socket> socket,
                               std::shared_ptr<boost::asio::io_context> io)
{
    m_connectionId = ++g_connectionCounter;
    m_mtu = mtu;
    m_connectId = connectId;
    m_keepAlivesSent = 0;
    m_keepAliveEchoes = 0;
    m_socket = std::move(socket);
    m_remoteAddress = serverAddress;
    m_remotePort = serverPort;
    m_options = options;
    const auto peer = m_socket->remote_endpoint();
    m_remoteAddress = peer.address().to_string();
    m_remotePort = peer.port();
    m_ioContext = std::move(io);
    boost::system::error_code error;
    m_socket->set_option(boost::asio::socket_base::send_buffer_size(200000), error);
    if (error) {
        KV_LOG_INFO("set send buffer option:%d failed message:%s", 200000, error.message().c_str());
    }
    const auto local = m_socket->local_endpoint();
    m_localAddress = local.address().to_string();
    m_localPort = local.port();
    m_keepAliveTimer = std::make_shared<AsioTimer>(*m_ioContext);
    // The repeating wait holds the connection weakly: close ends it.
    m_keepAliveTimer->async_wait_times(AsioClock::duration(kKeepAliveTicks), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->keepAlive(false);
        }
    });
    KV_LOG_DEBUG("create tunnel %s ", toString().c_str());
    return true;
}

bool UdpTunnelConnection::readMessageCallBack(const BufferPtr& received)
{
    const uint8_t state = m_state.load();
    if (state == kClosed) {
        return false;
    }
    if (state == kNegotiating) {
        if (udpTunnelUtils::isNegotiationAccepted(received)) {
            m_state.store(kReady);
            KV_LOG_DEBUG("udptunnel connection established");
        } else {
            disable();
        }
        return true;
    }
    if (state != kReady && state != kDisabled) {
        return true;
    }
    try {
        if (!received || received->size() == 0) {
            KV_LOG_ERROR("read message is failed package size is zero");
            return true;
        }
        BufferPtr buffer = received;
        uint16_t tunnelId = 0;
        bool wrapped = false;
        if (BufferPtr packet = udpTunnelUtils::getID(buffer, tunnelId, wrapped)) {
            std::shared_ptr<UdpTunnel> tunnel = UdpTunnel::instance();
            std::shared_ptr<UdpTunnelClient> client =
                tunnel->getClientViaSessionID(m_connectId, m_remoteAddress, tunnelId);
            if (client) {
                client->deliver(packet);
            } else {
                KV_LOG_DEBUG("invalid tunnel id(%s %d) : %d", m_remoteAddress.c_str(), static_cast<int>(m_remotePort),
                             static_cast<int>(tunnelId));
            }
            return true;
        }
        uint32_t sendTime = 0;
        if (udpTunnelUtils::parseKeepAliveEcho(buffer, sendTime)) {
            onKeepAliveEcho(sendTime);
        } else if (udpTunnelUtils::isCloseRequest(buffer)) {
            KV_LOG_DEBUG("UdpTunnel::readMessageCallBack  server let me close this tunnel ");
            disable();
        } else {
            KV_LOG_DEBUG("UdpTunnel::readMessageCallBack  invalid packet  ");
        }
    } catch (const std::exception& error) {
        KV_LOG_ERROR("UdpTunnelConnection unknow error:%s", error.what());
    }
    return true;
}

bool UdpTunnelConnection::send(const BufferPtr& buffer, const char* failure, bool withText)
{
    if (!m_socket || !buffer) {
        return false;
    }
    boost::system::error_code error;
    const size_t sent = m_socket->send(boost::asio::buffer(buffer->data(), buffer->size()), 0, error);
    if (error) {
        if (withText) {
            KV_LOG_ERROR(failure, error.message().c_str());
        } else {
            KV_LOG_ERROR("%s", failure);
        }
        suicide();
        return false;
    }
    if (sent < 1) {
        KV_LOG_ERROR("UdpTunnelConnection   send packet error !!");
    }
    return true;
}

bool UdpTunnelConnection::sendRawUdpMsg(const BufferPtr& buffer)
{
    return send(buffer, "UdpTunnelConnection::sendRawUdpMsg: %s", true);
}

bool UdpTunnelConnection::sendMsg(const BufferPtr& buffer)
{
    return send(buffer, "UdpTunnelConnection::sendMsg   send packet error !!", false);
}

std::string UdpTunnelConnection::toString() const
{
    const int32_t type = tunnelType();
    std::string text = type == 0 ? "udp tunnel " : type == 1 ? "kcp tunnel " : type == 2 ? "quic tunnel " : "";
    text += " id : [" + std::to_string(m_connectionId) + "] ";
    text += m_localAddress + ":" + std::to_string(m_localPort);
    text += " <====> ";
    text += m_remoteAddress + ":" + std::to_string(m_remotePort) + " ";
    text += " bind client : " + std::to_string(m_boundClients);
    return text;
}

void UdpTunnelConnection::printContent(int32_t, const std::string& text) const
{
    KV_LOG_INFO("content: %s", text.c_str());
}

void UdpTunnelConnection::keepAlive(bool force)
{
    if (m_state.load() != kReady && !force) {
        return;
    }
    const uint32_t now = nowMs();
    if (m_keepAlivesSent > 9 && now - m_lastKeepAlive < 5001) {
        return;
    }
    BufferPtr packet = udpTunnelUtils::buildKeepAlive(now);
    if (!packet) {
        return;
    }
    sendRawUdpMsg(packet);
    ++m_keepAlivesSent;
    m_rtt += 2;
    m_lastKeepAlive = now;
}

void UdpTunnelConnection::onActivity()
{
    if (m_state.load() == kClosed) {
        return;
    }
    m_lastReceive = nowMs();
    if (m_state.load() == kDisabled) {
        keepAlive(true);
    }
}

void UdpTunnelConnection::close()
{
    m_state.store(kClosed);
    if (m_keepAliveTimer) {
        m_keepAliveTimer->halt();
        m_keepAliveTimer.reset();
    }
    if (!m_socket) {
        return;
    }
    KV_LOG_DEBUG("UdpTunnelConnection::close %s ", toString().c_str());
    boost::system::error_code error;
    m_socket->close(error);
    if (error) {
        KV_LOG_DEBUG("UdpTunnelConnection::close %s  error occurs  %s ", toString().c_str(), error.message().c_str());
        return;
    }
    m_socket.reset();
}

bool UdpTunnelConnection::retryNegotiation()
{
    const int32_t tries = m_negotiationRetries++;
    if (tries <= 2) {
        if (BufferPtr packet = udpTunnelUtils::buildControlPacket(m_options.serialize())) {
            sendRawUdpMsg(packet);
        }
    }
    return tries < 3;
}

uint32_t UdpTunnelConnection::age() const
{
    return nowMs() - m_createdAt;
}

bool UdpTunnelConnection::isIdle() const
{
    return m_state.load() == kReady && nowMs() - m_lastReceive >= kIdleMs;
}

uint32_t UdpTunnelConnection::sinceLastReceive() const
{
    return nowMs() - m_lastReceive;
}

void UdpTunnelConnection::onKeepAliveEcho(uint32_t sendTime)
{
    ++m_keepAliveEchoes;
    m_rtt = nowMs() - sendTime;
}

void UdpTunnelConnection::suicide()
{
    if (m_state.load() != kReady) {
        return;
    }
    disable();
    UdpTunnel::instance()->removeConnection(m_connectId, m_remoteAddress, m_connectionId);
    KV_LOG_DEBUG("tunnel suicide:  %s ", toString().c_str());
}

} // namespace kvproxy
