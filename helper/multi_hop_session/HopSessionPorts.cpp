// Hop control session: the control-port probe before connecting, the UDP data-port probe after
// the chain has logged in, and the connected step. Probe results reach the session on the engine
// thread (PortProbe posts them), so nothing of the session is read or changed on the probe thread.
#include <boost/asio/post.hpp>

#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/SystemInfo.h"
#include "multi_hop_session/HopControlSession.h"
#include "ping/SessionPingProxyManager.h"
#include "ping/connectivity/ConnectivityRequest.h"
#include "session/PortProbe.h"

namespace kvproxy {

// Probes the control ports and returns at once; the connection is opened by onControlPortResult
// when the first port answers.
void HopControlSession::start(const std::string& address, const std::vector<uint16_t>& ports)
{
    if (Singleton<ClientConfigure>::instance()->m_forceUseTls || ports.empty()) {
        // No control port to probe: a probe without ports never finishes, so the channel goes
        // over TLS at once.
        fallBackToTls(address);
        return;
    }
    try {
        // Port 0 holds the place until a probe result supplies a reachable port.
        setServerEndpoint(address, 0);
    } catch (const std::exception& error) {
        refuseAddress(address, error);
        return;
    }
    // The list must be empty before the probe starts, since onControlPortResult recognises the
    // first reachable port by that.
    m_tcpDataPorts.clear();
    m_portIndex = 0;
    // An earlier probe is stopped so that its results do not mix with those of the new pass.
    if (m_pingManager) {
        m_pingManager->stop();
    }
    m_pingManager = std::make_shared<PortProbe>(*m_ioContext, m_env->settings.probe);
    // The callback holds the session weakly, so a running probe does not keep it alive and a late
    // result is dropped.
    m_pingManager->start(proxyPing::PingManager::makeConnectivityConfig(address, ports, "tcp", false),
                         [weak = weakSelf()](const ProbeResult& result, const std::string& text) {
                             if (auto session = weak.lock()) {
                                 session->onControlPortResult(result, text);
                             }
                         });
}

// The first reachable port is connected to immediately, without waiting for the rest. Later ones
// are only collected, for selectNextPort to rotate through.
void HopControlSession::onControlPortResult(const ProbeResult& result, const std::string& text)
{
    if (m_state == kStopped) {
        return;
    }
    if (result.kind == ProbeResult::Completion) {
        // An empty list at the end means no port answered or the endpoint could not be set, so TLS
        // is the remaining way.
        if (m_tcpDataPorts.empty()) {
            KV_LOG_ERROR("mode %d all control ports are unreachable", static_cast<int>(m_mode));
            fallBackToTls(serverAddress());
        }
        return;
    }
    if (result.kind != ProbeResult::Probe || !result.hasIp) {
        KV_LOG_ERROR("result is %s", text.c_str());
        return;
    }
    if (!result.isSuccess) {
        KV_LOG_INFO("ip:%s , port:%d unreachable.", result.ip.c_str(), static_cast<int>(result.port));
        return;
    }
    // Read before the push below, which would make the list non-empty for the first port too.
    const bool first = m_tcpDataPorts.empty();
    m_tcpDataPorts.push_back(result.port);
    if (!first) {
        return;
    }
    try {
        setServerEndpoint(result.ip, result.port);
    } catch (const std::exception&) {
        KV_LOG_ERROR("result is %s", text.c_str());
        // Emptying the list lets the next reachable port count as the first one again.
        m_tcpDataPorts.clear();
        return;
    }
    connectServer();
    startTickTimer();
}

// Rotates through the reachable control ports and only changes the endpoint's port; it does not
// connect. With three ports and index 2, the third is used and the index returns to 0.
void HopControlSession::selectNextPort()
{
    if (m_tcpDataPorts.empty() || !m_serverEndpoint) {
        return;
    }
    // The index may be left beyond a list that a new probe pass rebuilt shorter.
    if (m_portIndex >= m_tcpDataPorts.size()) {
        m_portIndex = 0;
    }
    m_serverEndpoint->port(m_tcpDataPorts[m_portIndex]);
    if (++m_portIndex >= m_tcpDataPorts.size()) {
        m_portIndex = 0;
    }
}

// Fills the UDP list with the ports that both the acknowledgement offers and the server's own node
// in its chain lists. Both lists are rebuilt from scratch, so ports removed by an earlier probe
// can come back.
void HopControlSession::collectDataPorts()
{
    m_udpDataPorts.clear();
    const std::string address = serverAddress();
    const bool hasConfig = m_connectAck && m_connectAck->has_config_info();
    // A reference needs an object that outlives this statement; without an acknowledgement,
    // protobuf's static default instance supplies an empty list.
    const auto& offered = m_connectAck ? m_connectAck->config_info().udp_ports()
                                       : ControlChannelProtocol::ConfigInfo::default_instance().udp_ports();
    if (hasConfig && !offered.empty() && !m_nodeEntries.empty()) {
        for (const LinkPath& entry : m_nodeEntries) {
            if (entry.node.ip() != address) {
                continue;
            }
            for (const auto& node : entry.path.nodes()) {
                if (node.ip() != address) {
                    continue;
                }
                for (const uint32_t port : node.udp_ports()) {
                    for (const uint32_t value : offered) {
                        // Node ports 5001 and 5002 against an offer of 5002 and 5003 leave only
                        // 5002.
                        if (value == port) {
                            m_udpDataPorts.push_back(static_cast<uint16_t>(port));
                        }
                    }
                }
            }
        }
    }
    // With no common port the whole offer is used, so the list stays empty only when nothing was
    // offered.
    if (m_udpDataPorts.empty()) {
        for (const uint32_t value : offered) {
            m_udpDataPorts.push_back(static_cast<uint16_t>(value));
            KV_LOG_DEBUG("use default udp data port:%d, node:%s", static_cast<int>(value & 0xFFFF), address.c_str());
        }
    }
    // These are taken as offered, without comparing them with the chain.
    m_fakeTcpDataPorts.clear();
    if (m_connectAck) {
        for (const uint32_t value : m_connectAck->config_info().ftcp_ports()) {
            m_fakeTcpDataPorts.push_back(static_cast<uint16_t>(value));
        }
    }
}

void HopControlSession::onAuthSuccess()
{
    KV_LOG_INFO("auth success, mode:%d, gameid:%d, remote:%s", static_cast<int>(m_mode), static_cast<int>(m_gameId),
                serverAddress().c_str());
    // beginConnected recognises a new login by this state, so it must be set before onConnected
    // can run on either path below.
    m_state = kChainLoggedIn;
    if (Singleton<ClientConfigure>::instance()->m_forceUseTls) {
        onConnected();
        return;
    }
    dataPortDetection();
}

// Replaces the control-port probe with one of the UDP data ports, whose end leads to onConnected.
void HopControlSession::dataPortDetection()
{
    if (m_pingManager) {
        m_pingManager->stop();
        m_pingManager.reset();
    }
    if (m_udpDataPorts.empty()) {
        // A probe without ports reports nothing, not even its end: go on at once.
        boost::asio::post(*m_ioContext, [weak = weakSelf()] {
            // The state is tested when the handler runs, not when it is posted: the session may
            // have been stopped or moved on in between.
            if (auto session = weak.lock(); session && session->m_state == kChainLoggedIn) {
                session->onConnected();
            }
        });
        return;
    }
    m_pingManager = std::make_shared<PortProbe>(*m_ioContext, m_env->settings.probe);
    m_pingManager->start(proxyPing::connectivityRequest({{serverAddress(), "udp", m_udpDataPorts, {}}}),
                         [weak = weakSelf()](const ProbeResult& result, const std::string& text) {
                             if (auto session = weak.lock()) {
                                 session->onDataPortResult(result, text);
                             }
                         });
}

// The list starts with every candidate and loses those reported unreachable, so a port without a
// result stays usable.
void HopControlSession::onDataPortResult(const ProbeResult& result, const std::string& text)
{
    if (result.kind == ProbeResult::Completion) {
        KV_LOG_DEBUG("finish port detection");
        // The end of the probe counts only while the login waits for it; otherwise a stopped
        // session would be marked connected.
        if (m_state == kChainLoggedIn) {
            onConnected();
        }
        return;
    }
    if (result.kind != ProbeResult::Probe || !result.hasProtocol) {
        KV_LOG_ERROR("result is %s", text.c_str());
        return;
    }
    // The port is already in the list, so there is nothing to add.
    if (result.isSuccess) {
        return;
    }
    KV_LOG_DEBUG("ip:%s, protocol:%s, port:%d unreachable.", serverAddress().c_str(), result.protocol.c_str(),
                 static_cast<int>(result.port));
    if (result.protocol != "udp") {
        KV_LOG_ERROR("unknow protocol:%s.", result.protocol.c_str());
        return;
    }
    // Removes all entries equal to the port, so duplicates from collectDataPorts go together.
    std::erase(m_udpDataPorts, result.port);
}

// Prepares the connected step and tells whether it follows a chain login. Missing data ports are
// reported but do not prevent the connection.
bool HopControlSession::beginConnected()
{
    // A new identifier on each call; registerUdpTunnel passes it on later.
    m_guid = generateGUID();
    if (!hasDataPorts()) {
        KV_LOG_ERROR("port unreachable, tcp port size:%d, udp port size:%d, ftcp port size:%d(%d)",
                     static_cast<int>(m_tcpDataPorts.size()), static_cast<int>(m_udpDataPorts.size()),
                     static_cast<int>(m_fakeTcpDataPorts.size()), m_useFtcp ? 1 : 0);
        reportUseTls();
    }
    // Must be read before onConnected sets kConnected, which would hide that this is a new login.
    const bool first = m_state == kChainLoggedIn;
    if (first && m_delegator != nullptr) {
        m_delegator->sessionConnected(m_mode, m_gameId);
    }
    m_tickCount = 0;
    return first;
}

// Changes the kept Connect message. Since buildConnectFrame does not compose the user info again,
// the token goes out with the next frame built from it.
void HopControlSession::putSavedToken()
{
    if (m_connect) {
        m_connect->mutable_user_info()->set_auth_token(Singleton<ClientConfigure>::instance()->m_authData);
    }
}

void HopControlSession::putAreaAsShunt()
{
    if (m_connect) {
        m_connect->mutable_user_info()->set_shunt_identifier(m_area);
    }
}

void HopControlSession::onConnected()
{
    KV_LOG_DEBUG("HopControlSession::onConnected()");
    // The connected relay port and the chain's token are kept before the connected notice: the
    // notice may start what reads them. The port goes to the game's record, where the game's
    // inputs read it, as the other control sessions keep it.
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->getGameConfig(m_gameId).m_connectedPort = serverPort();
    // A token already saved is not replaced. onReconnectFailed clears it in some modes so that the
    // new acknowledgement's token is taken here.
    if (config->m_authData.empty() && m_connectAck) {
        config->m_authData = m_connectAck->config_info().auth_token();
    }
    const bool first = beginConnected();
    KV_LOG_DEBUG("HopControlSession::onConnected %s  ", m_guid.c_str());
    // The probe and the extra links are started only after a chain login, not when this step runs
    // from another state.
    if (first) {
        startMtuDetection();
        startMultiLinkSession();
    }
    m_state = kConnected;
    applyHeartBeatSettings();
    startTickTimer();
    startPingProxy();
    KV_LOG_INFO("user auth success, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

// Both values must be non-zero to be taken; an interval of 10 with a maximum of 0 leaves the
// previous pair in place.
void HopControlSession::applyHeartBeatSettings()
{
    if (!m_connectAck) {
        return;
    }
    const auto& config = m_connectAck->config_info();
    if (config.heartbeat_interval() != 0 && config.heartbeat_max_times() != 0) {
        m_heartBeatInterval = config.heartbeat_interval();
        m_heartBeatMaxTimes = config.heartbeat_max_times();
        KV_LOG_DEBUG("m_heartBeatInterval:%d, m_heartBeatMaxTimes:%d", static_cast<int>(m_heartBeatInterval),
                     static_cast<int>(m_heartBeatMaxTimes));
    }
}

void HopControlSession::startPingProxy()
{
    // Creates the proxy once per session. Without an intermediary nothing is kept, so a later
    // connected step can try again.
    if (m_pingProxyManager || !m_intermediary) {
        return;
    }
    PingLineSettings lines;
    lines.rotation = m_env->settings.pingPorts;
    lines.ticksPerSecond = m_env->settings.ticksPerSecond;
    m_pingProxyManager = std::make_shared<SessionPingProxyManager>(m_delegator, m_ioContext, m_gameId, 9950, lines);
    KV_LOG_INFO("controller session ready to start ping proxy.");
    m_pingProxyManager->setIntermediary(m_intermediary);
    // Receives the list after the probe has removed the unreachable ports.
    m_pingProxyManager->start(serverAddress(), m_udpDataPorts);
}

// Picks at random among the remaining ports; 0 means there is none to use. The empty check also
// keeps the remainder below from dividing by zero. With three ports, a random value of 7 selects
// index 1.
uint16_t HopControlSession::pickUdpDataPort() const
{
    if (Singleton<ClientConfigure>::instance()->m_forceUseTls || m_udpDataPorts.empty()) {
        return 0;
    }
    return m_udpDataPorts[randomU32() % m_udpDataPorts.size()];
}

// Zero in m_mtu means nothing has been detected yet, and the game's configured value applies until
// onMtuDetected stores one.
uint16_t HopControlSession::currentMtu() const
{
    return m_mtu != 0 ? m_mtu : gameConfig().m_mtu;
}

} // namespace kvproxy
