// Hop control session: what it reports to the engine client (forced offline, refused login,
// reconnection results, tun events, the TLS-use report), the event document, the credentials it
// hands out, its GUID and its registration with the multiplexed UDP tunnel.
#include <cstdio>
#include <random>

#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/JsonValue.h"
#include "common/PbOptionInfo.h"
#include "multi_hop_session/HopControlSession.h"
#include "session/Handshake.h"
#include "udptunnel/UdpTunnel.h"

namespace kvproxy {

// Events without a delegator are dropped silently, so callers need no null check of their own.
void HopControlSession::uploadDetailed(uint32_t code, const std::string& name)
{
    if (m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(code, name, -1, std::string(), std::string());
    }
}

// Ends the session on the node's order, which onPush passes on from a control push. The cause is
// added to 300000, so cause 5 is reported as 300005, while cause 0 is reported as 303010.
void HopControlSession::onForceOffline(uint32_t cause)
{
    // The loop in onFrames tests this state before each frame, so once this returns no further
    // frame is handled and the rest of the stream is cleared.
    m_state = kStopped;
    const uint32_t code = cause != 0 ? 300000 + cause : 303010;
    uploadDetailed(code, "FORCE_OFFLINE");
    KV_LOG_ERROR("user force offline, mode:%d, gameid:%d, code:%d", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), static_cast<int>(code));
}

void HopControlSession::onAuthFailed(uint32_t code, const std::string& message)
{
    m_state = kStopped;
    // Code 1 has its own event code; the others are offset, so code 7 is reported as 200007.
    const uint32_t eventCode = code == 1 ? 203007 : 200000 + code;
    uploadDetailed(eventCode, "AUTH_FAILED");
    KV_LOG_ERROR("user auth failed, mode:%d, gameid:%d, message:%s, code:%d", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId), message.c_str(), static_cast<int>(eventCode));
}

// Turns a refused reconnection into a fresh login on a new connection. Reached from onConnectAck,
// so it runs inside the onFrames loop.
void HopControlSession::onReconnectFailed()
{
    if (m_mode == 0 || m_mode == 3 || m_mode == 4) {
        // The next connected step takes the token of the new acknowledgement.
        Singleton<ClientConfigure>::instance()->m_authData.clear();
    }
    m_state = kStopped;
    connectServer();
    // Set after connectServer, so it replaces whatever state that call leaves. Because it is not
    // kReconnecting, buildConnectFrame then sends a client request with an emptied connect id
    // instead of the refused one.
    m_state = kFreshLogin;
    KV_LOG_ERROR("user reconnect failed, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void HopControlSession::onReconnectSuccess()
{
    applyHeartBeatSettings();
    m_state = kConnected;
    m_tickCount = 0;
    // Modes 10 and above become connected without this event.
    if (static_cast<int32_t>(m_mode) <= 9) {
        uploadDetailed(0, "CONNECTED");
    }
    KV_LOG_DEBUG("user reconnect success, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

void HopControlSession::tunConnected(BufferPtr& /*buffer*/)
{
    uploadDetailed(0, "CONNECTED");
}

// The event carries the text up to its first zero even when that text is not JSON. A missing
// buffer, unparsable text or an errno that is absent or not an integer leaves the code at 201009.
void HopControlSession::tunError(BufferPtr& buffer)
{
    uint32_t code = 201009;
    std::string message;
    if (buffer) {
        // The message is the buffer's text, bounded by the buffer (it need not end in a zero).
        const char* text = reinterpret_cast<const char*>(buffer->data());
        message.assign(text, buffer->size());
        const size_t zero = message.find('\0');
        if (zero != std::string::npos) {
            message.resize(zero);
        }
        rapidjson::Document document;
        if (parseConfigText(message, document) == JsonText::Parsed && document.IsObject()) {
            const JsonValue* error = json::member(document, "errno");
            // RapidJSON's GetInt64 must not be called on another type, so an errno given as the
            // string "19" keeps the default code.
            if (error != nullptr && error->IsInt64()) {
                code = error->GetInt64() == 19 ? 201023 : error->GetInt64() == 18 ? 201004 : 201009;
            }
        }
    }
    if (m_delegator != nullptr) {
        m_delegator->uploadEvent(code, "CONFIG_VPN_FAILED", message);
    }
}

void HopControlSession::reportEvent(uint32_t code, const std::string& name)
{
    uploadDetailed(code, name);
}

// Opens no connection itself. The state only makes buildConnectFrame compose its next message as a
// new client request rather than a reconnection.
void HopControlSession::changeServer()
{
    m_state = kFreshLogin;
}

// Reports when the control channel's remote port is the TLS port, and also when either the UDP or
// the TCP port list is empty. With two TCP ports and no UDP port the report therefore goes out
// even though the channel itself is not over TLS.
void HopControlSession::reportUseTls()
{
    bool overTls = false;
    if (m_controlSocket) {
        try {
            overTls = m_controlSocket->remoteEndpoint().port() == m_env->settings.tlsPort;
        } catch (const std::exception&) {
            overTls = false; // a channel no longer connected has no remote end
        }
    }
    if (!overTls && !m_udpDataPorts.empty() && !m_tcpDataPorts.empty()) {
        return;
    }
    const std::string document = buildEventDocument(0, "REPORT_USE_TLS", m_area);
    if (m_delegator != nullptr) {
        m_delegator->uploadEvent(0, "REPORT_USE_TLS", document);
    }
}

void HopControlSession::getAuthInfo(std::string& user, std::string& password, uint16_t& value, std::string& area) const
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    user = config->m_username;
    password = config->m_password;
    // The same constant for each mode and game; the other three outputs come from the
    // configuration.
    value = 4;
    area = gameConfig().m_gameArea;
}

// Builds the event as compact JSON. Modes 11 and 14 replace the caller's type with "cn2Download".
std::string HopControlSession::buildEventDocument(uint32_t code, const std::string& name, const std::string& type) const
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    const std::string kind = m_mode == 11 || m_mode == 14 ? "cn2Download" : type;
    const std::string address = serverAddress();
    // Passing the allocator makes RapidJSON copy the text into the document. The path loop below
    // depends on the same copying, so that its values do not refer to strings owned elsewhere.
    document.AddMember("type", JsonValue(kind.c_str(), allocator), allocator);
    document.AddMember("eventName", JsonValue(name.c_str(), allocator), allocator);
    document.AddMember("errorCode", JsonValue(code), allocator);
    document.AddMember("address", JsonValue(address.c_str(), allocator), allocator);
    document.AddMember("area", JsonValue(m_area.c_str(), allocator), allocator);
    // The member is left out when there are no chains at all, but is an empty array when none of
    // them belongs to the current server. Several matching chains would be joined into one flat
    // list.
    if (!m_nodeEntries.empty()) {
        JsonValue path(rapidjson::kArrayType);
        for (const LinkPath& entry : m_nodeEntries) {
            if (entry.node.ip() != address) {
                continue;
            }
            for (const auto& hop : entry.path.nodes()) {
                path.PushBack(JsonValue(hop.ip().c_str(), allocator), allocator);
            }
        }
        document.AddMember("path", path, allocator);
    }
    return json::writeCompact(document);
}

// Four hexadecimal groups of 8, 4, 4 and 8 digits with three dashes make 27 characters, which fit
// the 32-byte buffer with the closing zero.
std::string HopControlSession::generateGUID()
{
    std::random_device device("/dev/urandom");
    std::mt19937 twister(device());
    const uint32_t r1 = twister();
    const uint32_t t1 = twister();
    const uint32_t t2 = twister();
    const uint32_t t3 = twister();
    const uint32_t r2 = twister();
    const uint32_t t4 = twister();
    char text[32];
    // In the outer groups the low half is that of the second operand and the high half mixes both:
    // t1 = 0x1234abcd and r1 = 0x00000001 give abcd0001.
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%08x", (t1 << 16) ^ r1, t2 & 0xFFFF, t3 & 0xFFFF,
                  (t4 << 16) ^ r2);
    KV_LOG_DEBUG("HopControlSession::generateGUID  %s", text);
    return text;
}

// Runs for each MTU result that onMtuDetected receives, so it can run several times in one
// session. It uses m_guid, which beginConnected sets before onConnected starts the MTU detection.
bool HopControlSession::registerUdpTunnel()
{
    if (!m_connectAck) {
        KV_LOG_ERROR("connect ack is null");
        return false;
    }
    if (!gameConfig().m_enableUdpTunnel) {
        return true;
    }
    const std::string address = serverAddress();
    // Success means a registration was made: a game that enables the tunnel but has no chain for
    // this node registers nothing.
    bool registered = false;
    for (const LinkPath& entry : m_nodeEntries) {
        if (entry.node.ip() != address) {
            continue;
        }
        // Zero when TLS is forced or no UDP data port is left.
        const uint16_t port = pickUdpDataPort();
        PbOptionInfo option;
        option.setField14(m_tunnelCount);
        option.setField2(m_connectAck->config_info().relay_data());
        option.setConnectId(m_connectAck->connect_id());
        option.setField9(currentMtu());
        option.setField22(true);
        std::shared_ptr<UdpTunnel> tunnel = UdpTunnel::instance();
        try {
            tunnel->init();
            // The flag counts this session as a tunnel user once, however often the registration
            // is repeated.
            if (!m_usesUdpTunnel) {
                m_usesUdpTunnel = true;
                UdpTunnel::addUser();
            }
            tunnel->addHopSession(m_guid, currentMtu(), 10, m_area, option, entry.node.ip(), port);
            registered = true;
        } catch (const std::exception& error) {
            KV_LOG_ERROR("register with the udp tunnel failed:%s", error.what());
            // A failure overrides an earlier chain's success in the same pass, and the remaining
            // chains are not tried.
            registered = false;
            break;
        }
    }
    return registered;
}

} // namespace kvproxy
