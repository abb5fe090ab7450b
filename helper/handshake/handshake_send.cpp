// Login library: the packets a host sends on its own account (configure and reconnect requests,
// terminate requests, heartbeats) and the state changes the host makes.
#include <chrono>

#include "handshake/LoginPacketWriter.h"
#include "handshake/priv/handshake_priv.h"

using namespace kvproxy::login;

namespace {

// Accepts the same four types as handshake_set_auth and the responder's storeOption, so a type
// added in one place has to be added in the others.
bool validAuthType(uint32_t type)
{
    return type == kProtoAuthNone || type == kProtoPap || type == kProtoChap || type == kProtoPapAlt;
}

// Sets the state whatever the current one is; no transition is refused. The format must hold
// exactly one %p, for the object's address.
void setState(handshake* hs, uint32_t state, const char* format)
{
    if (hs == nullptr) {
        return;
    }
    hs->state = state;
    hsLog(hs->ctx, HS_LOG_DEBUG, format, static_cast<void*>(hs));
}

} // namespace

// Starts a login from the requesting side with the settings now in the object, so they must be
// made beforehand. On any failure nothing is sent, and the state and peer version stay unchanged.
int handshake_configure_magic(handshake* hs, const uint8_t* magic, size_t magic_len)
{
    if (hs == nullptr) {
        return -1;
    }
    if (!validAuthType(hs->auth_type)) {
        // No request without a valid authentication type: handshake_set_auth never stores one,
        // so the host sent the request before setting it.
        if (hs->auth_type == kProtoEap) {
            hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) configure request - unsupport eap");
        }
        hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) configure request - invalid auth_type: %d", hs->auth_type);
        return -1;
    }
    const bool withMagic = magic != nullptr && magic_len != 0;
    ByteWriter out(hs->send_buffer);
    if (withMagic) {
        // The magic bytes go into the same buffer ahead of the request, so both leave in one
        // hsSend and share the room of the send buffer.
        out.bytes(Bytes(magic, magic_len));
    }
    ConfigureRequestFields fields;
    fields.mtu = hs->mtu;
    fields.gameAreaId = hs->game_area_id;
    fields.acceAreaId = hs->acce_area_id;
    fields.gameArea = hs->game_area;
    fields.tunnelName = hs->tunnel_name;
    fields.productLine = hs->product_line;
    fields.clientVersion = hs->client_version;
    fields.clientMode = hs->client_mode;
    fields.acceIdentifier = hs->acce_identifier;
    fields.shuntIdentifier = hs->shunt_identifier;
    fields.authType = hs->auth_type;
    const size_t n = writeConfigureRequest(out, fields, false);
    if (n == 0) {
        hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) pack_configure_request send_buffer overflow %llu > %llu",
              static_cast<unsigned long long>(out.wanted()), static_cast<unsigned long long>(kBufferSize));
        return -1;
    }
    // Until the peer states its version, it is taken to speak this library's own. A terminate
    // request sent from here on therefore passes the version test in
    // handshake_terminate_cause_message.
    hs->peer_version = kVersion;
    if (withMagic) {
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) send packet: [magic(len:%ld)][configure request]",
              static_cast<long>(magic_len));
    } else {
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) send packet: [configure request]");
    }
    hs->state = HS_CONFIGURE;
    hsSend(hs, n);
    return 0;
}

// Returns -1 for a null handle or when magic and token together do not fit; the received bytes and
// the state are then kept.
int handshake_reconnect_magic(handshake* hs, const uint8_t* magic, size_t magic_len, uint32_t token_id,
                              const uint8_t* token, size_t token_len)
{
    if (hs == nullptr) {
        return -1;
    }
    const bool withMagic = magic != nullptr && magic_len != 0;
    hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) PROXY_LITTLE_ENDIAN id: %d, htonl(id): %d", static_cast<int>(token_id),
          static_cast<int>(__builtin_bswap32(token_id)));
    ByteWriter out(hs->send_buffer);
    if (withMagic) {
        out.bytes(Bytes(magic, magic_len));
    }
    // A null token is sent as an empty one, whatever token_len says.
    const size_t n = writeReconnectRequest(out, false, token_id, Bytes(token, token == nullptr ? 0 : token_len));
    if (n == 0) {
        hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) handshake_reconnect_magic send_buffer overflow %llu > %llu",
              static_cast<unsigned long long>(out.wanted()), static_cast<unsigned long long>(kBufferSize));
        return -1;
    }
    if (withMagic) {
        hsLog(hs->ctx, HS_LOG_INFO, "(handshake) send reconnect packet: [magic(len:%ld)][reconnect request]",
              static_cast<long>(magic_len));
    } else {
        hsLog(hs->ctx, HS_LOG_INFO, "(handshake) send reconnect packet: [reconnect request]");
    }
    // The request opens a new channel: what the old one left unread must not come first.
    clearReceiveBuffer(hs);
    hs->state = HS_HANGUP;
    hsSend(hs, n);
    return 0;
}

// Sends cause 0, error code 0 and no message through the common function below.
int handshake_terminate(handshake* hs)
{
    return handshake_terminate_cause_message(hs, 0, nullptr, 0);
}

int handshake_terminate_cause(handshake* hs, uint16_t cause, uint16_t error_code)
{
    return handshake_terminate_cause_message(hs, cause, nullptr, error_code);
}

// Only sends the request: the state is not changed, and the cause, message and code are not
// stored, so the terminate getters do not report them. A null message is sent as an empty one.
int handshake_terminate_cause_message(handshake* hs, uint16_t cause, const char* message, uint16_t error_code)
{
    if (hs == nullptr) {
        return -1;
    }
    ByteWriter out(hs->send_buffer);
    // The comparison works on packed versions, so a peer with a lower version gets the other form
    // of the request.
    const size_t n = writeTerminateRequest(out, randomId(), hs->peer_version >= kVersion, cause, error_code,
                                           message == nullptr ? "" : message);
    if (n == 0) {
        hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) handshake_terminate_cause_message send_buffer overflow %llu > %llu",
              static_cast<unsigned long long>(out.wanted()), static_cast<unsigned long long>(kBufferSize));
        return -1;
    }
    hsSend(hs, n);
    return 0;
}

// Sends a single request and starts no timer; the host has to call it again at its interval. The
// result 0 says only that the handle was not null.
int handshake_heartbeat(handshake* hs)
{
    if (hs == nullptr) {
        return -1;
    }
    // The time shown is the steady clock in milliseconds: only intervals between lines matter.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) send heartbeat request. time: %ld",
          static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    ByteWriter out(hs->send_buffer);
    hsSend(hs, writeEmptyPacket(out, kProtoConfigure, kHeartbeatRequest, randomId()));
    return 0;
}

// Changes the state only: no packet is sent and the received bytes are kept.
void handshake_hangup(handshake* hs)
{
    setState(hs, HS_HANGUP, "(handshake) hs: %p hangup");
}

void handshake_recover(handshake* hs)
{
    // This test is needed because clearReceiveBuffer uses the handle unchecked, while setState
    // tests it itself. Leftover bytes are dropped before the new state is set.
    if (hs != nullptr) {
        clearReceiveBuffer(hs);
    }
    setState(hs, HS_RECOVER, "(handshake) hs: %p recover");
}

// Unlike handshake_recover, keeps the bytes already received, so a partly received packet is not
// lost.
void handshake_resume(handshake* hs)
{
    setState(hs, HS_RUNNING, "(handshake) hs: %p resume");
}

// Neither tells the peer nor frees the object; handshake_terminate and handshake_free remain
// separate calls for the host.
void handshake_stop(handshake* hs)
{
    setState(hs, HS_STOP, "(handshake) hs: %p stop");
}
