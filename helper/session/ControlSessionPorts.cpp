// Relay control session: the control-port probe before connecting, the data-port probe after
// the login, and the step that takes the session online. Probe results arrive on the engine
// thread (PortProbe posts them), so the session is only read and changed there.
#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "ping/SessionPingProxyManager.h"
#include "session/ControlSession.h"
#include "session/Handshake.h"
#include "session/PortProbe.h"

namespace kvproxy {

// Both probes share m_pingManager, so starting one stops the other, and m_dataProbe tells the tick
// which kind ran last. A control-port result leads through onControlPortResult to connectServer,
// or to startTls when no port answered. After the login, onDataPortResult strikes silent ports
// from m_dataPorts until the probe finishes; onDataPortReady then sets the state to kOnline and
// starts the MTU detection and the ping lines. Probe callbacks hold the session weakly, so a
// result that comes after its release is dropped.
std::shared_ptr<PortProbe> ControlSession::newProbe()
{
    if (m_pingManager) {
        m_pingManager->stop();
        m_pingManager.reset();
    }
    m_pingManager = std::make_shared<PortProbe>(*m_ioContext, m_env->settings.probe);
    return m_pingManager;
}

// The probed ports come from the settings and the caller's list is ignored, so a restart from the
// tick, which passes only the ports that answered, still tries the full set. With m_forceUseTls
// set nothing is probed and the TLS connect starts at once.
void ControlSession::start(const std::string& address, const std::vector<uint16_t>& /*ports*/)
{
    if (Singleton<ClientConfigure>::instance()->m_forceUseTls) {
        startTls(address);
        return;
    }
    const std::vector<uint16_t> probePorts = m_env->settings.controlPorts;
    m_controlPorts.assign(probePorts);
    // Port 0 holds the place until a port answers; onControlPortResult then sets the endpoint
    // again with the real port.
    setServerEndpoint(address, 0);
    std::shared_ptr<PortProbe> probe = newProbe();
    m_dataProbe = false;
    probe->start(proxyPing::PingManager::makeConnectivityConfig(address, probePorts, "tcp", false),
                 [weak = weakSelf()](const ProbeResult& result, const std::string& text) {
                     if (auto session = weak.lock()) {
                         session->onControlPortResult(result, text);
                     }
                 });
    // From here on the list holds only ports that answered.
    m_controlPorts.clear();
}

void ControlSession::onControlPortResult(const ProbeResult& result, const std::string& text)
{
    // The result goes into the list before the state is looked at, so a port that answers late is
    // still there for retryConnect even when the action itself is dropped below.
    const ControlPorts::Action action = m_controlPorts.onResult(result);
    // A pass that ends after the session got its channel (a TLS connect that finished first, or
    // a login under way) must not tear that channel down for a new one.
    const bool waiting = m_state == kConnecting || m_state == kServerChange;
    // Only the two actions that open a channel are held back; the others change no channel and go
    // on to the switch.
    if (!waiting && (action == ControlPorts::Action::AllUnreachable || action == ControlPorts::Action::Connect)) {
        KV_LOG_DEBUG("control port result after the channel was made, state:%d", static_cast<int>(m_state));
        return;
    }
    switch (action) {
    case ControlPorts::Action::AllUnreachable:
        KV_LOG_ERROR("mode %d all control ports are unreachable", static_cast<int>(m_mode));
        startTls(serverAddress());
        break;
    case ControlPorts::Action::Unreachable:
        KV_LOG_INFO("ip:%s , port:%d unreachable.", result.ip.c_str(), static_cast<int>(result.port));
        break;
    case ControlPorts::Action::Connect:
        // A result whose address makes no endpoint is logged and ends here, before connectServer
        // could use the old endpoint with port 0.
        try {
            setServerEndpoint(result.ip, result.port);
        } catch (const std::exception&) {
            KV_LOG_ERROR("result is %s", text.c_str());
            return;
        }
        connectServer();
        // Starting the timer again halts the earlier one, so repeated connects never leave two
        // ticks running.
        startTickTimer();
        break;
    case ControlPorts::Action::Invalid:
        KV_LOG_ERROR("result is %s", text.c_str());
        break;
    case ControlPorts::Action::Append:
    case ControlPorts::Action::Finished:
        break;
    }
}

void ControlSession::setDataPorts(uint16_t tcp, uint16_t udp)
{
    m_dataPorts.setDataPorts(tcp, udp);
}

void ControlSession::setDataPortList(uint8_t portType, const uint16_t* ports, size_t count)
{
    // A port type above FakeTcp skips the loop, so its ports are not logged; accepting or refusing
    // the list is left to m_dataPorts below.
    for (size_t i = 0; portType <= DataPortLists::FakeTcp && i < count; ++i) {
        KV_LOG_DEBUG("data_port_list, portType:%d,port %d", static_cast<int>(portType), static_cast<int>(ports[i]));
    }
    if (!m_dataPorts.setDataPortList(portType, ports, count)) {
        KV_LOG_ERROR("data_port_list is null, portType:%d", static_cast<int>(portType));
    }
}

void ControlSession::dataPortDetection()
{
    std::shared_ptr<PortProbe> probe = newProbe();
    // Lets the tick start over when this probe has finished but the session is still
    // authenticating.
    m_dataProbe = true;
    probe->start(m_dataPorts.buildProbeRequest(serverAddress()),
                 [weak = weakSelf()](const ProbeResult& result, const std::string& text) {
                     if (auto session = weak.lock()) {
                         session->onDataPortResult(result, text);
                     }
                 });
}

// The lists start full and only shrink: a port that answered stays, an unreachable one is removed.
// With UDP ports 5000 and 5001, an unreachable 5001 leaves only 5000 for pickUdpDataPort. Finished
// is what moves the session on, whatever is left in the lists.
void ControlSession::onDataPortResult(const ProbeResult& result, const std::string& text)
{
    const DataPortLists::Action action = DataPortLists::classify(result);
    switch (action) {
    case DataPortLists::Action::Finished:
        KV_LOG_DEBUG("finish port detection");
        finishDataPortDetection();
        return;
    case DataPortLists::Action::Answered:
        return;
    case DataPortLists::Action::Invalid:
        KV_LOG_ERROR("result is %s", text.c_str());
        return;
    default:
        break;
    }
    KV_LOG_INFO("ip:%s, protocol:%s, port:%d unreachable.", serverAddress().c_str(), result.protocol.c_str(),
                static_cast<int>(result.port));
    if (action == DataPortLists::Action::RemoveTcp) {
        m_dataPorts.removeTcp(result.port);
    } else if (action == DataPortLists::Action::RemoveUdp) {
        m_dataPorts.removeUdp(result.port);
    } else {
        KV_LOG_ERROR("unknow protocol:%s.", result.protocol.c_str());
    }
}

void ControlSession::finishDataPortDetection()
{
    KV_LOG_DEBUG("tcp size:%d, udp size:%d ftcp size %d, useftcp:%d", static_cast<int>(m_dataPorts.tcp().size()),
                 static_cast<int>(m_dataPorts.udp().size()), static_cast<int>(m_dataPorts.fakeTcp().size()),
                 m_useFtcp ? 1 : 0);
    onDataPortReady();
}

// Having no data ports does not stop the login: it is logged and reported, and new flows then use
// the TLS port. withFakeTcp only chooses the log text.
void ControlSession::checkDataPorts(bool withFakeTcp)
{
    if (hasDataPorts()) {
        return;
    }
    const int tcp = static_cast<int>(m_dataPorts.tcp().size());
    const int udp = static_cast<int>(m_dataPorts.udp().size());
    if (withFakeTcp) {
        KV_LOG_ERROR("port unreachable, tcp port size:%d, udp port size:%d, ftcp port size:%d(%d)", tcp, udp,
                     static_cast<int>(m_dataPorts.fakeTcp().size()), m_useFtcp ? 1 : 0);
    } else {
        KV_LOG_ERROR("port unreachable, tcp port size:%d, udp port size:%d", tcp, udp);
    }
    reportUseTls();
}

void ControlSession::recordConnectedPort()
{
    // Set even when there is no endpoint yet and so no port to store.
    m_recordsConnectedPort = true;
    if (m_serverEndpoint) {
        Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_connectedPort = m_serverEndpoint->port();
    }
}

void ControlSession::enterOnline()
{
    // Only a first login is announced here; a repeated one goes through onLoggedInAgain. The state
    // is not yet kOnline during this call, so a flow requested from inside it is still refused.
    if (m_state == kAuthenticating && m_delegator != nullptr) {
        m_delegator->sessionConnected(m_mode, m_gameId);
    }
    // Must be read before m_state is overwritten on the next line.
    const bool loggedInAgain = m_state == kReauthenticating;
    m_state = kOnline;
    m_tickCount = 0;
    // The timer fixes its period when it starts, so this restart is what puts a new m_tickSeconds
    // into effect.
    startTickTimer();
    if (loggedInAgain) {
        onLoggedInAgain();
    }
}

void ControlSession::onLoggedInAgain()
{
    // The relay forgot the flows with the old login: each live datagram flow registers again
    // under the new one (stream tunnels ended with their connections).
    size_t registered = 0;
    for (const std::weak_ptr<OutputTransportBase>& held : m_tunnels) {
        // Flows that have ended leave expired entries, which are skipped here; openTunnel clears
        // them out when the next tunnel is made.
        if (std::shared_ptr<OutputTransportBase> tunnel = held.lock()) {
            registered += tunnel->registerAgain(m_sessionTokenId) ? 1 : 0;
        }
    }
    KV_LOG_INFO("user login again success, mode:%d, gameid:%d, flows registered again:%d", static_cast<int>(m_mode),
                static_cast<int>(m_gameId), static_cast<int>(registered));
    if (m_mode <= 9 && m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(0, "CONNECTED", -1, std::string(), std::string());
    }
}

// The order matters: the ports are checked while the final lists are fresh, and the session is
// online before its extra UDP work begins. When this runs after a repeated login, the MTU
// detection starts anew but an existing ping proxy is kept.
void ControlSession::onDataPortReady()
{
    checkDataPorts(true);
    recordConnectedPort();
    enterOnline();
    startMtuDetection();
    startPingProxy();
    KV_LOG_INFO("user auth success, mode:%d, gameid:%d, server:%s", static_cast<int>(m_mode),
                static_cast<int>(m_gameId), serverAddress().c_str());
}

// Reports when the control channel runs on the TLS port or when either the UDP or the TCP list is
// empty. With the default TLS port 443, a channel on 2080 and both lists filled sends nothing,
// while the same lists with a channel on 443 send the event.
void ControlSession::reportUseTls()
{
    bool overTls = false;
    if (m_handshake) {
        try {
            overTls = m_handshake->remoteEndpoint().port() == m_env->settings.tlsPort;
        } catch (const std::exception&) {
            overTls = false; // a channel no longer connected has no remote end
        }
    }
    if (!overTls && !m_dataPorts.udp().empty() && !m_dataPorts.tcp().empty()) {
        return;
    }
    const std::string document = buildEventDocument(0, "REPORT_USE_TLS", m_name);
    if (m_delegator != nullptr) {
        m_delegator->uploadEvent(0, "REPORT_USE_TLS", document);
    }
}

void ControlSession::startPingProxy()
{
    if (m_pingProxyManager) {
        return;
    }
    // Leaving m_pingProxyManager null here means a later call can still start the lines once there
    // are UDP ports and a hub.
    if (m_dataPorts.udp().empty() || !m_intermediary) {
        KV_LOG_ERROR("udp ports size is 0, start ping proxy faild, mode:%d", static_cast<int>(m_mode));
        return;
    }
    PingLineSettings lines;
    lines.rotation = m_env->settings.pingPorts;
    lines.ticksPerSecond = m_env->settings.ticksPerSecond;
    m_pingProxyManager = std::make_shared<SessionPingProxyManager>(m_delegator, m_ioContext, m_gameId,
                                                                   m_env->settings.pingPort, std::move(lines));
    KV_LOG_INFO("controller session ready to start ping proxy.");
    // The hub is handed over before start, so the lines have it from their first moment.
    m_pingProxyManager->setIntermediary(m_intermediary);
    m_pingProxyManager->start(serverAddress(), m_dataPorts.udp());
}

} // namespace kvproxy
