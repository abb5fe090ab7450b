// The login bridge (see the header): the library's callbacks and the calls that drive it.
#include "session/AuthDelegator.h"

#include <cstring>
#include <stdexcept>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "handshake/handshake.h"
#include "handshake/prot/login_wire.h"

namespace kvproxy {

// The address of this object is the user pointer the library hands back to the callbacks, so it
// must stay in place while the login object lives. It is held by shared_ptr, so it is also
// released when the AuthDelegator constructor throws halfway.
struct AuthDelegator::Core {
    LoginHost* owner = nullptr; // none once the bridge is gone: later callbacks are dropped
    handshake_ctx* ctx = nullptr;
    handshake* hs = nullptr;

    // The login object was created from the context, so it is freed before it.
    ~Core()
    {
        handshake_free(hs);
        handshake_ctx_destroy(ctx);
    }
};

namespace {

using Core = AuthDelegator::Core;

// The result is null once the bridge's destructor has run, so a callback has to test it before
// use.
LoginHost* ownerOf(void* user)
{
    return static_cast<Core*>(user)->owner;
}

BufferPtr copyToBuffer(const uint8_t* bytes, size_t count)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(count));
    buffer->append(bytes, count);
    return buffer;
}

// The bytes are copied because the library's pointer is only lent for the call, while the owner
// receives a buffer of its own. Without an owner nothing is sent and 0 is returned.
long onSend(handshake*, const uint8_t* bytes, size_t count, void* user)
{
    LoginHost* owner = ownerOf(user);
    return owner == nullptr ? 0 : static_cast<long>(owner->sendControlMessage(copyToBuffer(bytes, count)));
}

// Library lines are finished text: they are printed as they stand, never read as a format.
void onLog(const char* line, int level)
{
    switch (level) {
    case HS_LOG_TRACE:
        KV_LOG_TRACE("%s", line);
        break;
    case HS_LOG_DEBUG:
        KV_LOG_DEBUG("%s", line);
        break;
    case HS_LOG_INFO:
        KV_LOG_INFO("%s", line);
        break;
    case HS_LOG_WARN:
        KV_LOG_WARN("%s", line);
        break;
    case HS_LOG_ERROR:
        KV_LOG_ERROR("%s", line);
        break;
    default:
        break;
    }
}

// The keep-alive values are handed over first, so the owner already has them when its
// onAuthSuccess runs.
void onAuthSuccess(handshake* hs, void* user)
{
    if (LoginHost* owner = ownerOf(user)) {
        owner->setKeepAlive(handshake_get_heartbeat_interval(hs), handshake_get_heartbeat_maxtimes(hs));
        owner->onAuthSuccess();
    }
}

void onAuthFailure(handshake* hs, void* user)
{
    if (LoginHost* owner = ownerOf(user)) {
        const char* text = handshake_get_error_string(hs);
        // Library error codes are moved into a range of their own: code 7 reaches the owner as
        // 200007. A missing text becomes an empty one, since a std::string must not be built from
        // null.
        owner->onAuthFailed(200000u + handshake_get_error_code(hs), text == nullptr ? "" : text);
    }
}

void onTerminate(handshake* hs, void* user)
{
    const uint16_t cause = handshake_get_terminate_cause(hs);
    KV_LOG_INFO("handshake_force_offline:%d", cause);
    LoginHost* owner = ownerOf(user);
    if (owner == nullptr) {
        return;
    }
    // Causes 4 to 6 ask for another server, and 0 and 1 end the login with the terminate code. The
    // remaining ones (2, 3, and 7 upwards) are logged above and otherwise ignored.
    if (cause >= 4 && cause <= 6) {
        owner->onChangeServer();
    } else if (cause <= 1) {
        owner->onForceOffline(handshake_get_terminate_code(hs));
    }
}

// The data is a four-byte little-endian id followed by the token: 01 02 00 00 aa bb gives id 513
// and the two-byte token aa bb. Exactly four bytes give an id with an empty token. The full count
// is returned on each path, even when the data is dropped.
long onSessionToken(handshake*, const uint8_t* bytes, size_t count, void* user)
{
    LoginHost* owner = ownerOf(user);
    if (owner == nullptr) {
        return static_cast<long>(count);
    }
    if (count < 4) {
        // Too short to hold the token id: no token is better than one read past the data.
        KV_LOG_WARN("session token too short:%u", static_cast<unsigned>(count));
        return static_cast<long>(count);
    }
    // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    const uint32_t id = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    owner->setSessionToken(id, bytes + 4, count - 4);
    KV_LOG_DEBUG("read token:%u", id);
    return static_cast<long>(count);
}

long onTunnelToken(handshake*, const uint8_t* bytes, size_t count, void* user)
{
    if (LoginHost* owner = ownerOf(user)) {
        owner->setTunnelToken(copyToBuffer(bytes, count));
    }
    return static_cast<long>(count);
}

void onHeartbeat(handshake*, void* user)
{
    if (LoginHost* owner = ownerOf(user)) {
        owner->onHeartbeat();
    }
}

void onDataPorts(handshake*, uint16_t tcp, uint16_t udp, void* user)
{
    KV_LOG_DEBUG("tcp data port: %d, udp data port: %d", tcp, udp);
    if (LoginHost* owner = ownerOf(user)) {
        owner->setDataPorts(tcp, udp);
    }
}

void onConnectionCounts(handshake*, uint16_t tcp, uint16_t udp, void* user)
{
    KV_LOG_DEBUG("tcp_connections: %d, udp_connections: %d", tcp, udp);
    if (LoginHost* owner = ownerOf(user)) {
        owner->setConnectionCounts(tcp, udp);
    }
}

void onGameAreaDns(handshake*, const char* text, size_t length, void*)
{
    if (text != nullptr) {
        KV_LOG_DEBUG("game area dns: %s len: %d", text, static_cast<int>(length));
    }
}

void onReconnectAccepted(handshake*, void* user)
{
    if (LoginHost* owner = ownerOf(user)) {
        owner->onReconnectSuccess();
    }
}

void onReconnectRefused(handshake*, void* user)
{
    if (LoginHost* owner = ownerOf(user)) {
        owner->onReconnectFailed();
    }
}

void onDnsMasqPort(handshake*, uint16_t port, void* user)
{
    if (LoginHost* owner = ownerOf(user)) {
        owner->setDnsMasqPort(port);
    }
    KV_LOG_DEBUG("fetch dns masq port: %u", port);
}

// The three port callbacks meet here and differ only in the type number: 0 for TCP, 1 for UDP, 2
// for fake TCP. An empty list is not passed on, so it cannot be used to clear an earlier one.
void portList(void* user, uint8_t type, const uint16_t* ports, size_t count)
{
    LoginHost* owner = ownerOf(user);
    if (owner != nullptr && count != 0) {
        owner->setDataPortList(type, ports, count);
    }
}

void onTcpPorts(handshake*, const uint16_t* ports, size_t count, void* user)
{
    portList(user, 0, ports, count);
}

void onUdpPorts(handshake*, const uint16_t* ports, size_t count, void* user)
{
    portList(user, 1, ports, count);
}

void onFakeTcpPorts(handshake*, const uint16_t* ports, size_t count, void* user)
{
    portList(user, 2, ports, count);
}

} // namespace

int AuthDelegator::libraryLogLevel(uint32_t engineLevel)
{
    switch (engineLevel) {
    case 1:
        return HS_LOG_DEBUG;
    case 2:
        return HS_LOG_INFO;
    case 3:
        return HS_LOG_WARN;
    case 4:
        return HS_LOG_ERROR;
    default:
        return HS_LOG_WARN;
    }
}

// Callbacks are registered on the context before the login object is created from it. One callback
// slot is left null, so that event has no handler here.
AuthDelegator::AuthDelegator(LoginHost& owner, LoginSettings settings)
    : m_core(std::make_shared<Core>()), m_settings(std::move(settings))
{
    m_core->owner = &owner;
    m_core->ctx = handshake_ctx_create(onSend, onLog, onAuthSuccess, onAuthFailure, onTerminate, onSessionToken,
                                       onTunnelToken, onHeartbeat, onDataPorts, onConnectionCounts, onGameAreaDns,
                                       nullptr, onReconnectAccepted, onReconnectRefused);
    if (m_core->ctx == nullptr) {
        throw std::runtime_error("handshake ctx crate failed.");
    }
    handshake_ctx_set_dns_masq_port_cb(m_core->ctx, onDnsMasqPort);
    handshake_ctx_set_tcp_ports_cb(m_core->ctx, onTcpPorts);
    handshake_ctx_set_udp_ports_cb(m_core->ctx, onUdpPorts);
    handshake_ctx_set_faketcp_ports_cb(m_core->ctx, onFakeTcpPorts);
    // The level is stored as an option first and then applied by the second call, which takes
    // nothing but the context. If storing fails, the second call is skipped.
    if (handshake_ctx_add_option_int(m_core->ctx, "log_level", libraryLogLevel(m_settings.logLevel)) != 0 ||
        handshake_ctx_set_log_level(m_core->ctx) != 0) {
        throw std::runtime_error("handshake ctx init failed.");
    }
    // The library gets a raw pointer and no share in the ownership; m_core, or the copy held by
    // input, keeps it valid.
    m_core->hs = handshake_create(m_core->ctx, m_core.get());
    if (m_core->hs == nullptr) {
        throw std::runtime_error("handshake_create failed. Out of memory.");
    }
}

AuthDelegator::~AuthDelegator()
{
    // The relay learns that the login ends while the owner can still write it out.
    handshake_terminate(m_core->hs);
    // When the bridge is destroyed from inside input, the Core lives on until that call unwinds.
    // Clearing the owner makes the callbacks that still come in that time return without touching
    // the session.
    m_core->owner = nullptr;
}

// The credentials go in first because they alone can be refused here, and a refusal then leaves
// the other fields untouched. The setters only fill the login object; the call at the end sends
// the request, so a new field has to be set before it.
void AuthDelegator::configure(const std::string& user, const std::string& password, const std::string& gameArea,
                              uint32_t authType)
{
    handshake* hs = m_core->hs;
    if (handshake_set_auth(hs, authType, user.c_str(), password.c_str()) != 0) {
        throw std::runtime_error("handshake configure failed.");
    }
    // One text fills both the game area (up to 15 bytes) and the shunt identifier (up to 32).
    handshake_set_game_area(hs, gameArea.c_str());
    handshake_set_shunt_identifier(hs, gameArea.c_str());
    handshake_set_mtu(hs, m_settings.mtu);
    // Without a name the setter is not called at all, which leaves the field as the login object
    // has it.
    if (!m_settings.tunnelName.empty()) {
        handshake_set_tunnel_name(hs, m_settings.tunnelName.c_str());
    }
    handshake_set_client_mode(hs, m_settings.clientMode.c_str());
    handshake_set_product_line(hs, m_settings.productLine.c_str());
    handshake_set_client_version(hs, m_settings.clientVersion.c_str());
    handshake_set_acce_area_id(hs, m_settings.acceAreaId);
    handshake_set_acce_identifier(hs, m_settings.acceIdentifier.c_str());
    handshake_configure_magic(hs, login::kMagic, sizeof login::kMagic);
}

// The login object is brought back to a usable state before the request is made. The id and token
// are the two parts that onSessionToken splits and gives to the owner.
void AuthDelegator::reconnect(uint32_t tokenId, const uint8_t* token, size_t count)
{
    handshake_recover(m_core->hs);
    handshake_reconnect_magic(m_core->hs, login::kMagic, sizeof login::kMagic, tokenId, token, count);
}

// Callbacks run while the library works through these bytes, and one of them may destroy this
// object. The local reference then becomes the last one and frees the library on return, so no
// member may be used after handshake_input.
void AuthDelegator::input(const uint8_t* bytes, size_t count)
{
    const std::shared_ptr<Core> core = m_core; // the bridge may go from inside a callback
    handshake_input(core->hs, bytes, count);
}

void AuthDelegator::sendHeartbeat()
{
    handshake_heartbeat(m_core->hs);
}

// The existing context is kept, with its callbacks and log level, and the same Core is passed
// again so that callbacks still find the owner.
void AuthDelegator::reset()
{
    handshake_reset(m_core->hs, m_core->ctx, m_core.get());
}

} // namespace kvproxy
