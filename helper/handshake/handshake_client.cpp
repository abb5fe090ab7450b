// Login library, the client's side: configure acks, naks and rejects, terminate and heartbeat
// packets, reconnect replies, authentication results and CHAP challenges. Configure and reconnect
// requests go to the responder (handshake_responder.cpp).
#include <algorithm>
#include <cstring>
#include <new>

#include "handshake/LoginPacketWriter.h"
#include "handshake/priv/handshake_priv.h"

namespace kvproxy::login {

namespace {

// Fires a host callback that carries no data beyond the login object. The null test matters for
// heartbeat and the two reconnect callbacks, which a host may leave out; handshake_ctx_create
// insists on auth_success, auth_failure and terminate.
void event(handshake* hs, handshake_event_cb cb)
{
    if (cb != nullptr) {
        cb(hs, hs->user);
    }
}

// The two printf formats for one kind of port list. `length` must take one int and `port` an index
// followed by a port, because hsLog is variadic and nothing at the call ties the formats to their
// arguments.
struct PortListLines {
    const char* length;
    const char* port;
};

// Shared by the TCP, UDP and fake-TCP lists. The first log line shows the count the option
// announced, while the loop and the callback go by list.count, the ports actually read. The host
// is not called for an empty list.
void portListOption(handshake* hs, const Option& option, handshake_port_list_cb cb, const PortListLines& lines)
{
    const PortList list = readPortList(option.value);
    hsLog(hs->ctx, HS_LOG_DEBUG, lines.length, static_cast<int>(list.announced));
    for (size_t i = 0; i < list.count; ++i) {
        hsLog(hs->ctx, HS_LOG_DEBUG, lines.port, static_cast<int>(i), list.ports[i]);
    }
    if (cb != nullptr && list.count != 0) {
        cb(hs, list.ports, list.count, hs->user);
    }
}

void gameAreaDnsOption(handshake* hs, const Option& option)
{
    // An empty value has no length byte, so it has to be turned away before subspan(1) and
    // option.value[0].
    if (hs->ctx->game_area_dns == nullptr || option.value.empty()) {
        return;
    }
    const Bytes rest = option.value.subspan(1);
    // The length byte is only a claim, so it is capped by the bytes that follow it and by the
    // local buffer. With a length byte of 9 and 4 bytes behind it, at most 4 are copied. The
    // buffer is zeroed and has one byte to spare, so the text stays terminated at full length; a
    // length of 0 still reaches the host, as an empty text.
    const size_t n = std::min({static_cast<size_t>(option.value[0]), rest.size(), kGameAreaDnsMax});
    char text[kGameAreaDnsMax + 1] = {};
    if (n != 0) {
        std::memcpy(text, rest.data(), n);
    }
    hs->ctx->game_area_dns(hs, text, n, hs->user);
}

// Applies the options one by one as the walker yields them, so host callbacks run here before the
// state changes. An option too short for its fields, or one whose callback is not set, is skipped
// without failing the login.
void onConfigureAck(handshake* hs, const Packet& packet)
{
    handshake_ctx* ctx = hs->ctx;
    OptionWalker walker(packet.data);
    Option option;
    while (walker.next(option)) {
        const Bytes v = option.value;
        switch (option.type) {
        case kOptDataPorts:
            if (ctx->data_ports != nullptr && v.size() >= 4) {
                ctx->data_ports(hs, readU16(v), readU16(v.subspan(2)), hs->user);
            }
            break;
        case kOptConnectionCounts:
            if (ctx->connection_counts != nullptr && v.size() >= 4) {
                ctx->connection_counts(hs, readU16(v), readU16(v.subspan(2)), hs->user);
            }
            break;
        case kOptHeartbeat:
            if (v.size() >= 4) {
                handshake_set_heartbeat(hs, readU16(v), readU16(v.subspan(2)));
            }
            break;
        case kOptGameAreaDns:
            gameAreaDnsOption(hs, option);
            break;
        case kOptDnsMasqPort:
            if (ctx->dns_masq_port_cb != nullptr && v.size() >= 2) {
                ctx->dns_masq_port_cb(hs, readU16(v), hs->user);
            }
            break;
        case kOptTcpPortList:
            portListOption(hs, option, ctx->tcp_ports_cb,
                           {"(handshake) unpack tcp port len %d", "(handshake) unpack tcp port [%d]: %d"});
            break;
        case kOptUdpPortList:
            portListOption(hs, option, ctx->udp_ports_cb,
                           {"(handshake) unpack udp port len %d", "(handshake) unpack udp port [%d]: %d"});
            break;
        case kOptFakeTcpPortList:
            portListOption(hs, option, ctx->faketcp_ports_cb,
                           {"(handshake) unpack faketcp port len %d", "(handshake) unpack fake tcp port [%d]: %d"});
            break;
        default:
            hsLog(ctx, HS_LOG_DEBUG, "(handshake) configure_request invalid type = %d", option.type);
            break;
        }
    }
    // The options in front of the zero-length one have already taken effect, and the login goes on
    // regardless.
    if (walker.end() == OptionWalker::End::ZeroLength) {
        hsLog(ctx, HS_LOG_WARN, "(handshake) configure_request len = 0");
    }
    // handshake_input takes PAP and CHAP packets only in HS_AUTHENTICATE, so the state has to
    // change before an answer to the request below can arrive.
    hs->state = HS_AUTHENTICATE;
    // Only the PAP types speak first. For CHAP nothing is sent here; the answer goes out from
    // onChapChallenge when the relay's challenge comes. A login already authenticated does not
    // send its password again.
    if (!hs->authenticated && (hs->auth_type == kProtoPap || hs->auth_type == kProtoPapAlt)) {
        ByteWriter out(hs->send_buffer);
        hsSend(hs, writePapRequest(out, static_cast<uint8_t>(hs->auth_type), hs->user_name, hs->password));
    }
}

void onConfigureRefusal(handshake* hs, const Packet& packet)
{
    OptionWalker walker(packet.data);
    Option option;
    // The body is empty on purpose: the walk only brings the walker to its end, so that end() can
    // tell why it stopped.
    while (walker.next(option)) {
    }
    if (walker.end() == OptionWalker::End::ZeroLength) {
        hsLog(hs->ctx, HS_LOG_WARN, "(handshake) configure_nak len = 0");
    }
    // State and error code are set before the callback, so the host can read both from inside it.
    // Unlike a failed authentication, which returns to HS_INIT, a refused configure ends in
    // HS_RUNNING.
    hs->state = HS_RUNNING;
    hs->error_code = refusalCode(packet);
    event(hs, hs->ctx->auth_failure);
}

void onTerminateRequest(handshake* hs, const Packet& packet)
{
    // The peer's version picks the layout. Only the new one carries an error code, so for older
    // peers terminate_code is set to 0 and keeps nothing from an earlier terminate.
    const bool newLayout = hs->peer_version >= kVersion;
    const TerminateFields fields = readTerminate(packet, newLayout);
    if (fields.read) {
        hs->terminate_cause = fields.cause;
        hs->terminate_code = newLayout ? fields.errorCode : 0;
        if (!fields.message.empty()) {
            // The login object needs its own terminated copy that outlives the packet. The old
            // message is deleted only once the new one is allocated, so when memory runs out, or
            // the message is empty, the previous text stays valid.
            char* text = new (std::nothrow) char[fields.message.size() + 1];
            if (text != nullptr) {
                std::memcpy(text, fields.message.data(), fields.message.size());
                text[fields.message.size()] = '\0';
                delete[] hs->terminate_message;
                hs->terminate_message = text;
            }
        }
        if (newLayout) {
            hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) terminate error code: %d", hs->terminate_code);
        }
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) terminate cause: %d", hs->terminate_cause);
    }
    // The ack repeats the request's id and goes out before the terminate callback, in which the
    // host may close the channel or free the login object.
    ByteWriter out(hs->send_buffer);
    hsSend(hs, writeEmptyPacket(out, kProtoConfigure, kTerminateAck, packet.id));
    hs->state = HS_RUNNING;
    event(hs, hs->ctx->terminate);
}

// Tells the host first, then replies. The reply carries a fresh random id, not the request's, and
// the state stays as it is.
void onHeartbeatRequest(handshake* hs)
{
    hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) recv heartbeat request");
    event(hs, hs->ctx->heartbeat);
    ByteWriter out(hs->send_buffer);
    hsSend(hs, writeEmptyPacket(out, kProtoConfigure, kHeartbeatReply, randomId()));
}

// Hands session-token data, or the records of the third form, to the token callbacks.
void deliverResult(handshake* hs, const AuthResult& result)
{
    handshake_ctx* ctx = hs->ctx;
    if (result.kind == AuthResult::Success) {
        hsLog(ctx, HS_LOG_DEBUG,
              result.secondForm ? "(handshake) Authenticate success v2. data len: %d"
                                : "(handshake) Authenticate success. data len: %d",
              static_cast<int>(result.data.size()));
        // session_token needs no null test, since a context cannot be created without it. The
        // bytes are passed on without a copy being made here.
        ctx->session_token(hs, result.data.data(), result.data.size(), hs->user);
        return;
    }
    hsLog(ctx, HS_LOG_DEBUG, "(handshake) Authenticate success v3.");
    RecordWalker records(result.data);
    Option record;
    // Each matching record gets its own callback, in packet order. Unknown record types are passed
    // over, as are tunnel tokens when the host gave no callback for them.
    while (records.next(record)) {
        if (record.type == kRecordSessionToken) {
            hsLog(ctx, HS_LOG_DEBUG, "(handshake) recv session token len: %d", static_cast<int>(record.value.size()));
            ctx->session_token(hs, record.value.data(), record.value.size(), hs->user);
        } else if (record.type == kRecordTunnelToken && ctx->tunnel_token != nullptr) {
            hsLog(ctx, HS_LOG_DEBUG, "(handshake) recv tunel token len: %d", static_cast<int>(record.value.size()));
            ctx->tunnel_token(hs, record.value.data(), record.value.size(), hs->user);
        }
    }
}

void onAuthResult(handshake* hs, const AuthResult& result)
{
    switch (result.kind) {
    case AuthResult::Success:
    case AuthResult::SuccessRecords:
        // State and flag come first, then the tokens, then auth_success, so the host already holds
        // its tokens when it learns that the login succeeded.
        hs->state = HS_RUNNING;
        hs->authenticated = true;
        deliverResult(hs, result);
        event(hs, hs->ctx->auth_success);
        break;
    case AuthResult::Failure:
        // Back in HS_INIT, handshake_input refuses further PAP and CHAP packets until a new
        // configure ack leads to HS_AUTHENTICATE again.
        hs->state = HS_INIT;
        hs->authenticated = false;
        hs->error_code = result.errorCode;
        hsLog(hs->ctx, HS_LOG_INFO,
              result.secondForm ? "(handshake) Authenticate failure v2. code: 0x%04X message(len:%d)"
                                : "(handshake) Authenticate failure. code: 0x%04X message(len:%d)",
              result.errorCode, static_cast<int>(result.message.size()));
        event(hs, hs->ctx->auth_failure);
        break;
    case AuthResult::Ignored:
        break;
    }
}

void onChapChallenge(handshake* hs, const Packet& packet)
{
    const ChapChallenge challenge = readChapChallenge(packet);
    // Without a value there is nothing to hash, so no response is sent and the state does not
    // change.
    if (!challenge.valid) {
        hsLog(hs->ctx, HS_LOG_WARN, "(handshake) chap challenge without a value, user id:%d", hs->user_id);
        return;
    }
    uint8_t digest[kMd5Size];
    // The digest covers the challenge's id, so the response must carry that same packet.id, or the
    // relay would compute a different digest. The password itself is not sent.
    chapDigest(packet.id, hs->password, challenge.value, digest);
    ByteWriter out(hs->send_buffer);
    hsSend(hs, writeChapResponse(out, packet.id, digest, hs->user_name));
}

} // namespace

// Handles both directions of the configure protocol, whatever the state: handshake_input lets
// these packets through in each known state except HS_STOP. An unknown code is only logged; the
// packet still counts as consumed and does not make handshake_input return -1.
void onConfigurePacket(handshake* hs, const Packet& packet)
{
    switch (packet.code) {
    case kConfigureRequest:
        onConfigureRequest(hs, packet);
        break;
    case kConfigureAck:
        onConfigureAck(hs, packet);
        break;
    case kConfigureNak:
    case kConfigureReject:
        onConfigureRefusal(hs, packet);
        break;
    case kTerminateRequest:
        onTerminateRequest(hs, packet);
        break;
    case kTerminateAck:
        // The answer to a terminate request of our own. It ends in the same state and callback as
        // a terminate from the peer, but no packet is sent back.
        hs->state = HS_RUNNING;
        event(hs, hs->ctx->terminate);
        break;
    case kHeartbeatRequest:
        onHeartbeatRequest(hs);
        break;
    case kHeartbeatReply:
        hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) recv heartbeat reply");
        event(hs, hs->ctx->heartbeat);
        break;
    case kReconnectRequest:
        onReconnectRequest(hs, packet);
        break;
    case kReconnectAck:
        hs->state = HS_RUNNING;
        event(hs, hs->ctx->reconnect_accepted);
        break;
    case kReconnectNak:
        hs->state = HS_RUNNING;
        event(hs, hs->ctx->reconnect_refused);
        break;
    default:
        hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) configure - invalid configure code: %d", packet.code);
        break;
    }
}

// Also receives the results of the "none" authentication protocol, because handshake_input sends
// here whatever is neither configure nor CHAP.
void onPapResult(handshake* hs, const Packet& packet)
{
    onAuthResult(hs, readPapResult(packet));
}

// A challenge is the only CHAP code answered with a packet; every other code goes to
// readChapResult, which may yield Ignored and so change nothing.
void onChapPacket(handshake* hs, const Packet& packet)
{
    if (packet.code == kChapChallenge) {
        onChapChallenge(hs, packet);
        return;
    }
    onAuthResult(hs, readChapResult(packet));
}

} // namespace kvproxy::login
