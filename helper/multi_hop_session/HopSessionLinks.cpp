// Hop control session: the path-MTU detection over a multi-link tunnel to its own node, and the
// extra-link sessions of the further relay chains, whose MTU results come back here.
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/PbOptionInfo.h"
#include "multi_hop_session/HopControlSession.h"
#include "multi_hop_session/MultiLinkControlSession.h"
#include "multi_hop_session/MultiLinkTunnelUdp.h"
#include "network/MtuDetection.h"
#include "session/FlowSession.h"

namespace kvproxy {

void HopControlSession::startMtuDetection()
{
    EndPointAdapter target(boost::asio::ip::make_address_v4("127.0.0.1").to_uint(), 0, 17, "tunnel", 0, 0);
    EndPointAdapter source(0, 0, 17, "tunnel", 0, 0);
    // The prober's result holds the session only weakly: the probe flow may outlive it.
    std::weak_ptr<HopControlSession> weak = weakSelf();
    auto prober = std::make_shared<MtuDetection>([weak](uint16_t mtu) {
        if (auto session = weak.lock()) {
            session->onMtuDetected(mtu);
        }
    });
    prober->init(m_ioContext);
    const std::string address = serverAddress();
    HopEntries entries;
    for (const LinkPath& entry : m_nodeEntries) {
        if (entry.node.ip() != address) {
            continue;
        }
        boost::system::error_code parseError;
        const auto ip = boost::asio::ip::make_address_v4(address, parseError);
        if (parseError) {
            continue; // an IPv6 node: the probe's datagram header carries IPv4 only
        }
        auto endpoint =
            std::make_shared<EndPointAdapter>(ip.to_uint(), pickUdpDataPort(), 17, "tunnel", m_networkFlag.load(), 0);
        PbOptionInfo option;
        option.lock();
        fillDataOption(option, target, source);
        option.setField14(m_tunnelCount);
        markTlsLink(option, *this);
        entries.emplace(endpoint, option);
    }
    auto transport = std::make_shared<MultiLinkTunnelUdp>(target, currentMtu(), m_env->tls);
    try {
        transport->connect(m_ioContext, entries);
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("new udpTransport failed, start mtu detection failed.");
        transport->close();
        return;
    }
    ++m_tunnelCount;
    if (m_mtuSession) {
        m_mtuSession->close();
    }
    m_mtuSession = std::make_shared<FlowSession>(m_ioContext, prober, transport);
    m_mtuSession->bind();
    prober->setDivertType("tunnel");
    prober->uploadUdp(BufferPtr(), std::make_shared<EndPointAdapter>(target));
    KV_LOG_DEBUG("start mtu detection success.");
}

void HopControlSession::startLinkSessions(const std::vector<LinkPath>& chains, const char* startLine,
                                          const char* hopLine)
{
    if (!m_connect) {
        KV_LOG_ERROR("connect info is nullptr, start multi link session failed.");
        return;
    }
    // A fresh login runs the connected step again: the links started at the first one stay and
    // no second set is started beside them.
    if (m_linksStarted) {
        return;
    }
    m_linksStarted = true;
    const std::string address = serverAddress();
    const std::string connectId = m_connect->connect_info().connect_id();
    for (const LinkPath& entry : chains) {
        const std::string ip = entry.node.ip();
        if (ip == address) {
            continue;
        }
        std::vector<uint16_t> ports;
        if (entry.path.nodes_size() > 0) {
            for (const uint32_t port : entry.path.nodes(0).tcp_ports()) {
                ports.push_back(static_cast<uint16_t>(port));
            }
        }
        auto link = std::make_shared<MultiLinkControlSession>(m_delegator, m_ioContext, m_gameId, m_mode, m_area);
        link->setNodeEntries(chains);
        // The link's results hold this session only weakly: a result after it is gone is dropped.
        std::weak_ptr<HopControlSession> weak = weakSelf();
        link->setMtuCallback([weak](uint16_t mtu) {
            if (auto session = weak.lock()) {
                session->onMtuDetected(mtu);
            }
        });
        link->start(ip, ports, connectId);
        m_linkSessions.insert(link);
        KV_LOG_DEBUG(startLine, ip.c_str());
        for (const auto& hop : entry.path.nodes()) {
            KV_LOG_DEBUG(hopLine, hop.ip().c_str());
        }
    }
}

void HopControlSession::startMultiLinkSession()
{
    const std::vector<LinkPath> chains = Singleton<ClientConfigure>::instance()->defaultConfig().m_serverNodes;
    if (chains.empty()) {
        return;
    }
    startLinkSessions(chains, "start main multiLink:%s", "main link hop info:%s");
}

void HopControlSession::onMtuDetected(uint16_t mtu)
{
    if (static_cast<uint16_t>(m_mtu - 1) >= mtu) {
        m_mtu = mtu;
        if (gameConfig().m_enableUdpTunnel) {
            m_mtu -= 2;
        }
    }
    KV_LOG_DEBUG("hop mtu detection:%d, mtu:%d  server %s ", static_cast<int>(m_mtu), static_cast<int>(mtu),
                 serverAddress().c_str());
    if (!registerUdpTunnel()) {
        KV_LOG_ERROR("create tunnel connection failed");
    }
}

} // namespace kvproxy
