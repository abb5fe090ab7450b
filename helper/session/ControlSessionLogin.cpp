// Relay control session: login results, the values of the login exchange, the credentials, the
// tun-device events and the session's events.
#include <algorithm>

#include <rapidjson/document.h>

#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "ping/SessionPingProxyManager.h"
#include "session/ControlEventDocument.h"
#include "session/ControlSession.h"

namespace kvproxy {

// Takes the results of the login exchange and turns them into session state, stored values and
// events for the delegator, which may be null. A full login does not go online here: it starts the
// data-port detection, while an accepted reconnect goes straight back to online with a fresh tick.
// Most values the relay hands out land in fields of this session, but the tunnel token goes into
// the process-wide ClientConfigure, from which the credentials are also read.
void ControlSession::onAuthSuccess()
{
    dataPortDetection();
    KV_LOG_DEBUG("user auth success, mode:%d, gameid:%d this:%x", static_cast<int>(m_mode), static_cast<int>(m_gameId),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

void ControlSession::onAuthFailed(uint32_t code, const std::string& /*message*/)
{
    // Set before the delegator is told, so a callback that asks for state() already sees the
    // session stopped.
    m_state = kStopped;
    if (m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(code, "AUTH_FAILED", -1, std::string(), std::string());
    }
    KV_LOG_ERROR("user auth failed, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void ControlSession::onForceOffline(uint32_t code)
{
    m_state = kStopped;
    if (m_delegator != nullptr) {
        // The relay's code is shifted into its own range: code 7 is reported as 300007.
        m_delegator->uploadDetailedEvent(300000 + code, "FORCE_OFFLINE", -1, std::string(), std::string());
    }
    KV_LOG_ERROR("user force offline, mode:%d, gameid:%d, errorCode:%d", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), static_cast<int>(code));
}

void ControlSession::onChangeServer()
{
    // Only marks the state; no connect starts here, unlike in onReconnectFailed, which ends in the
    // same state.
    m_state = kServerChange;
}

void ControlSession::onReconnectSuccess()
{
    // The reconnect may have taken the next control port.
    if (m_recordsConnectedPort) {
        recordConnectedPort();
    }
    m_state = kOnline;
    // The timer is started last, once the new interval and the zeroed count are in place.
    m_tickSeconds = 10;
    m_tickLimit = 5;
    m_tickCount = 0;
    startTickTimer();
    // Modes above 9 go online again without this event.
    if (m_mode <= 9 && m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(0, "CONNECTED", -1, std::string(), std::string());
    }
    KV_LOG_INFO("user reconnect success, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
    if (m_pingProxyManager) {
        // The lines are stopped and started anew so that they use the current server address and
        // UDP port list.
        m_pingProxyManager->stopPingLines();
        m_pingProxyManager->start(serverAddress(), m_dataPorts.udp());
    }
}

void ControlSession::onReconnectFailed()
{
    if (m_mode == 0 || m_mode == 3 || m_mode == 4) {
        // setTunnelToken fills only an empty token, so without this the token of the next login
        // would be ignored. In the other modes the old one stays in use.
        Singleton<ClientConfigure>::instance()->m_authData.clear();
    }
    connectServer();
    // Set after connectServer, so this is the state that remains whatever that call left behind.
    m_state = kServerChange;
    KV_LOG_ERROR("user reconnect fauled, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void ControlSession::setSessionToken(uint32_t id, const uint8_t* bytes, size_t count)
{
    // The buffer is reused and must already exist. At most 12 bytes are kept: of a 16-byte token
    // the last 4 are dropped, and a shorter one is stored whole.
    m_sessionToken->setSize(0);
    m_sessionToken->append(bytes, std::min<size_t>(count, 12));
    m_sessionTokenId = id;
}

void ControlSession::setTunnelToken(const BufferPtr& buffer)
{
    std::string& token = Singleton<ClientConfigure>::instance()->m_authData;
    // The first token wins for every session that shares this configuration; later ones are
    // ignored until it is cleared.
    if (token.empty() && buffer) {
        token.assign(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    }
}

void ControlSession::setConnectionCounts(uint16_t tcp, uint16_t udp)
{
    m_tcpConnections = tcp;
    m_udpConnections = udp;
}

void ControlSession::setDnsMasqPort(uint16_t port)
{
    m_dnsMasqPort = port;
}

void ControlSession::getAuthInfo(std::string& user, std::string& password, uint32_t& method, std::string& gameArea)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    user = buildCredentials();
    password = config->m_password;
    method = config->m_loginAuthMethod;
    gameArea = config->getGameConfig(m_gameId).m_gameArea;
}

std::string ControlSession::buildCredentials()
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The id sent is the one in the game's record, looked up by m_gameId, so the two may differ.
    const uint32_t recordGameId = config->getGameConfig(m_gameId).m_gameId;
    // User "u", client type 2, game 15 and serial "S1" give "u&2&15&S1".
    return config->m_username + "&" + std::to_string(config->m_clientType) + "&" + std::to_string(recordGameId) + "&" +
           config->m_sn;
}

void ControlSession::tunConnected(BufferPtr& /*buffer*/)
{
    if (m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(0, "CONNECTED", -1, std::string(), std::string());
    }
}

void ControlSession::tunError(BufferPtr& buffer)
{
    std::string text;
    // This code stays when there is no buffer, the text is not a JSON object, or errno is absent,
    // not an integer or not listed below. So {"errno":-62} gives 201027, but {"errno":"18"} stays
    // at 201009. The raw text is reported in each case.
    uint32_t code = 201009;
    if (buffer) {
        text.assign(reinterpret_cast<const char*>(buffer->data()), buffer->size());
        rapidjson::Document report;
        report.Parse(text.c_str(), text.size());
        if (!report.HasParseError() && report.IsObject()) {
            auto member = report.FindMember("errno");
            if (member != report.MemberEnd() && member->value.IsInt64()) {
                switch (member->value.GetInt64()) {
                case -62:
                    code = 201027;
                    break;
                case 18:
                    code = 201004;
                    break;
                case 19:
                    code = 201023;
                    break;
                case -12:
                    code = 201028;
                    break;
                default:
                    break;
                }
            }
        }
    }
    if (m_delegator != nullptr) {
        m_delegator->uploadEvent(code, "CONFIG_VPN_FAILED", text);
    }
}

// The handlers above call the delegator directly, so a variant that overrides this does not change
// their events.
void ControlSession::reportEvent(uint32_t code, const std::string& eventName)
{
    if (m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(code, eventName, -1, std::string(), std::string());
    }
}

std::string ControlSession::buildEventDocument(uint32_t code, const std::string& eventName, const std::string& type)
{
    // The conditional yields a temporary string in both cases; binding it to a const reference
    // keeps it alive to the end of the method.
    const std::string& shownType = (m_mode == 11 || m_mode == 14) ? std::string("cn2Download") : type;
    return controlEventDocument(shownType, eventName, code, serverAddress());
}

} // namespace kvproxy
