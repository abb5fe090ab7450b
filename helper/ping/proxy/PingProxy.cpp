// The registry of identifier-keyed pings (see the header).
#include "ping/proxy/PingProxy.h"

#include "common/FarloLog.h"

namespace proxyPing {

PingProxy::PingProxy(std::shared_ptr<boost::asio::io_context> io, PingCallback callback)
    : m_ioContext(std::move(io)), m_callback(std::move(callback))
{
}

PingProxy::~PingProxy()
{
    for (auto& [id, ping] : m_tcpPings) {
        ping->stop();
    }
    m_tcpPings.clear();
    for (auto& [id, ping] : m_udpPings) {
        ping->stop();
    }
    m_udpPings.clear();
}

void PingProxy::startPing(int id, const std::string& address, PINGTYPE type, unsigned port)
{
    try {
        if (type == PING_TYPE_TCP || type == PING_TYPE_MOBILE_TCP) {
            auto ping = std::make_shared<TcpPing>();
            ping->init(*m_ioContext, address, static_cast<uint16_t>(port), id, type, m_callback);
            m_tcpPings[id] = ping;
            ping->start();
            if (ping->ended()) {
                // Refused its socket by the owner (or failed at once): no report will ever end it.
                m_tcpPings.erase(id);
            }
        } else if (type == PING_TYPE_UDP) {
            auto ping = std::make_shared<UdpPing>();
            ping->init(*m_ioContext, address, static_cast<uint16_t>(port), id, type, m_callback);
            m_udpPings[id] = ping;
            ping->start();
        }
    } catch (const std::exception& e) {
        // An address that is no literal, a socket that cannot be opened: that ping reports nothing.
        KV_LOG_DEBUG("ping %d to %s failed: %s", id, address.c_str(), e.what());
    }
}

void PingProxy::stopTcpPing(int id)
{
    if (auto it = m_tcpPings.find(id); it != m_tcpPings.end()) {
        it->second->stop();
        m_tcpPings.erase(it);
    }
}

void PingProxy::stopUdpPing(int id)
{
    if (auto it = m_udpPings.find(id); it != m_udpPings.end()) {
        it->second->stop();
        m_udpPings.erase(it);
    }
}

} // namespace proxyPing
