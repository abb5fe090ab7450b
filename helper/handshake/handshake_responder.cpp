// Login library, the responder's side: answers a configure request with an ack (echoing the
// request's options and adding the ports, counts and heartbeat settings it hands out), a nak for
// a version it does not speak or a reject for an authentication type it does not take, and answers
// a reconnect request through the host's token check.
#include <algorithm>
#include <cstring>

#include "common/SystemInfo.h"
#include "handshake/LoginPacketWriter.h"
#include "handshake/priv/handshake_priv.h"

namespace kvproxy::login {

namespace {

// Looks the option type up in a table of the text fields. The result says whether the type is
// known, not whether the text was stored: a malformed or too long text still returns true.
bool storeText(handshake* hs, const Option& option)
{
    struct Entry {
        uint8_t type;
        const char* name;
        char* field;
        size_t limit;
    };
    // Built anew on each call because the entries point into this particular login object.
    const Entry entries[] = {
        {kOptGameArea, "game_area", hs->game_area, kGameAreaMax},
        {kOptProductLine, "product_line", hs->product_line, kProductLineMax},
        {kOptClientVersion, "client_version", hs->client_version, kShortTextMax},
        {kOptAcceIdentifier, "acce_identifier", hs->acce_identifier, kShortTextMax},
        {kOptShuntIdentifier, "shunt_identifier", hs->shunt_identifier, kShortTextMax},
        {kOptTunnelName, "tunnel_name", hs->tunnel_name, kLongTextMax},
        {kOptClientMode, "client_mode", hs->client_mode, kLongTextMax},
    };
    for (const Entry& entry : entries) {
        if (entry.type != option.type) {
            continue;
        }
        const TextValue text = readText(option.value);
        // The announced length is held against the limit, so an overlong text is dropped whole
        // instead of being cut as copyText would do. The field then keeps its former value.
        if (text.valid && text.announced <= entry.limit) {
            std::memcpy(entry.field, text.text.data(), text.text.size());
            entry.field[text.text.size()] = '\0';
        }
        // Logs the field after the attempt, so for a dropped text it shows the old value beside
        // the newly announced length.
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) configure %s: %s, len: %d", entry.name, entry.field,
              static_cast<int>(text.announced));
        return true;
    }
    return false;
}

// Take lets the walk go on; Nak and Reject both stop it and choose the kind of refusal packet.
enum class Verdict { Take, Nak, Reject };

// Stores one request option in the login object; says whether the request must be refused.
Verdict storeOption(handshake* hs, const Option& option)
{
    const Bytes v = option.value;
    switch (option.type) {
    case kOptVersion: {
        if (v.size() < 3) {
            return Verdict::Nak;
        }
        // Stored before the comparison, so the peer's version is known even when it is refused. It
        // later decides which form of terminate request the peer gets.
        hs->peer_version = handshake_version(v[0], v[1], v[2]);
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) configure version. (major: %d, minor: %d, patch: %d)", v[0], v[1],
              v[2]);
        // Only major and minor have to match; a different patch number is accepted.
        return v[0] == kVersionMajor && v[1] == kVersionMinor ? Verdict::Take : Verdict::Nak;
    }
    case kOptAuthType: {
        // An option without a value counts as type 0. A refused type leaves hs->auth_type as it
        // was.
        const uint32_t type = v.empty() ? 0 : v[0];
        if (type == kProtoAuthNone || type == kProtoPap || type == kProtoChap || type == kProtoPapAlt) {
            hs->auth_type = type;
            return Verdict::Take;
        }
        if (type == kProtoEap) {
            hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) configure request - unsupport eap");
        }
        hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) configure request - invalid auth_type: %d", hs->auth_type);
        return Verdict::Reject;
    }
    case kOptMtu:
        // A value too short for its number is skipped without refusing the request, and the old
        // setting stays. The two area identifiers below are treated the same way, with four bytes
        // needed.
        if (v.size() >= 2) {
            hs->mtu = readU16(v);
            hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) configure mtu: %d", hs->mtu);
        }
        return Verdict::Take;
    case kOptGameAreaId:
    case kOptAcceAreaId:
        if (v.size() >= 4) {
            const bool game = option.type == kOptGameAreaId;
            uint32_t& id = game ? hs->game_area_id : hs->acce_area_id;
            id = readU32(v);
            hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) configure %s: %d", game ? "game_area_id" : "acce_area_id",
                  static_cast<int>(id));
        }
        return Verdict::Take;
    default:
        // An unknown option is only logged and still taken, so a peer that sends additional
        // options can log in.
        if (!storeText(hs, option)) {
            hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) configure request - invalid request type: %d", option.type);
        }
        return Verdict::Take;
    }
}

// Writes nothing for an empty list, so the peer sees no option at all rather than one with zero
// ports.
void portListOption(handshake* hs, ByteWriter& out, uint8_t type, const handshake_chosen_ports& chosen,
                    const char* line)
{
    // Serves the log line only: two bytes per port and three more for the option, so 4 ports give
    // 11 and an empty list gives 0.
    const size_t length = chosen.count == 0 ? 0 : 2 * chosen.count + 3;
    if (chosen.count != 0) {
        out.portListOption(type, std::span<const uint16_t>(chosen.ports, chosen.count));
    }
    hsLog(hs->ctx, HS_LOG_DEBUG, line, static_cast<int>(length));
}

void u16Option(ByteWriter& out, uint8_t type, uint16_t first, uint16_t second)
{
    out.u8(type);
    // The length counts the whole option, its own two header bytes included: 1 + 1 + 2 + 2 = 6.
    out.u8(6);
    out.u16(first);
    out.u16(second);
}

// The UDP data port handed out: drawn from the context's list; 0 when the list is empty.
uint16_t drawUdpDataPort(handshake_ctx* ctx)
{
    const handshake_port_list& list = ctx->udp_ports;
    const uint16_t port = list.count == 0 ? 0 : list.ports[randomU32() % list.count];
    // The high byte goes first whatever the host's byte order: 8000 is 0x1F40 and is stored as
    // 0x1F, 0x40. handshake_get_udp_data_port puts the bytes together in the same order.
    const uint8_t wire[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    std::memcpy(&ctx->last_udp_data_port, wire, 2);
    return port;
}

// Builds the whole ack in the send buffer and leaves the sending to the caller. The size returned
// is 0 when the packet did not fit, so it must be tested before use.
size_t writeAck(handshake* hs, ByteWriter& out, Bytes echoed, bool askedGameArea)
{
    handshake_ctx* ctx = hs->ctx;
    out.beginPacket(kProtoConfigure, kConfigureAck, 0);
    // The peer's own options come first and unchanged; what this side hands out follows them.
    out.bytes(echoed);
    const uint8_t* tcp = reinterpret_cast<const uint8_t*>(&ctx->tcp_data_port); // kept as sent
    out.u8(kOptDataPorts);
    out.u8(6);
    // Laid out like u16Option, but the TCP port is already in wire order and is copied byte by
    // byte, while the UDP port is a host number and goes through u16.
    out.bytes(Bytes(tcp, 2));
    out.u16(drawUdpDataPort(ctx));
    portListOption(hs, out, kOptTcpPortList, hs->tcp_ports, "(handshake) pack tcp port datalen %d byte");
    portListOption(hs, out, kOptUdpPortList, hs->udp_ports, "(handshake) pack udp port datalen %d byte");
    portListOption(hs, out, kOptFakeTcpPortList, hs->faketcp_ports, "(handshake) pack faketcp port datalen %d byte");
    // One count different from zero is enough to send both; the option is left out only when both
    // are 0.
    if (ctx->tcp_connections != 0 || ctx->udp_connections != 0) {
        u16Option(out, kOptConnectionCounts, ctx->tcp_connections, ctx->udp_connections);
    }
    if (ctx->dns_masq_port != 0) {
        const uint8_t* port = reinterpret_cast<const uint8_t*>(&ctx->dns_masq_port);
        out.option(kOptDnsMasqPort, Bytes(port, 2));
    }
    u16Option(out, kOptHeartbeat, static_cast<uint16_t>(hs->heartbeat_interval),
              static_cast<uint16_t>(hs->heartbeat_max_times));
    // The lookup runs only if this request carried a game area option, even when the object holds
    // a game area from earlier. A null or empty answer adds no option, and a long one is cut to
    // kLongTextMax.
    if (askedGameArea && ctx->game_area_dns_lookup != nullptr) {
        const char* dns = ctx->game_area_dns_lookup(hs->game_area);
        if (dns != nullptr && dns[0] != '\0') {
            out.textOption(kOptGameAreaDns, std::string_view(dns, strnlen(dns, kLongTextMax)));
        }
    }
    out.finishPacket();
    return out.result();
}

// A challenge where a CHAP login expects one: 16 random bytes and no name.
void sendChallenge(handshake* hs)
{
    uint8_t value[16];
    // Each draw gives four bytes, so four draws fill the 16.
    for (size_t i = 0; i < sizeof value; i += 4) {
        const uint32_t r = randomU32();
        std::memcpy(value + i, &r, 4);
    }
    ByteWriter out(hs->send_buffer);
    hsSend(hs, writeChapChallenge(out, randomId(), Bytes(value, sizeof value), ""));
}

} // namespace

// Stores the options one by one until the end or the first refusal, then sends either the refusal
// or the ack. Options stored before a refused one stay in the object.
void onConfigureRequest(handshake* hs, const Packet& packet)
{
    OptionWalker walker(packet.data);
    Option option;
    Verdict verdict = Verdict::Take;
    bool askedGameArea = false;
    const uint8_t* echoedEnd = packet.data.data();
    while (walker.next(option)) {
        // Follows the end of the last option read, so bytes that the walker does not deliver as an
        // option are not echoed. It starts at the beginning of the data, so a request without
        // options echoes nothing.
        echoedEnd = option.value.data() + option.value.size();
        askedGameArea = askedGameArea || option.type == kOptGameArea;
        verdict = storeOption(hs, option);
        if (verdict != Verdict::Take) {
            break;
        }
    }
    if (walker.end() == OptionWalker::End::ZeroLength) {
        hsLog(hs->ctx, HS_LOG_WARN, "(handshake) configure_request len = 0");
    }
    ByteWriter out(hs->send_buffer);
    if (verdict != Verdict::Take) {
        hs->state = HS_RUNNING;
        // The loop stopped right at the refused option, so option still holds it and the refusal
        // can name it.
        hsSend(hs, writeConfigureRefusal(out, verdict == Verdict::Nak ? kConfigureNak : kConfigureReject, option));
        return;
    }
    const Bytes echoed(packet.data.data(), static_cast<size_t>(echoedEnd - packet.data.data()));
    const size_t n = writeAck(hs, out, echoed, askedGameArea);
    if (n == 0) {
        // The echoed request and the added options together do not fit: answer nothing.
        hsLog(hs->ctx, HS_LOG_ERROR,
              "(handshake) unpack_configure_request send_configure send_buffer overflow %llu > %llu",
              static_cast<unsigned long long>(out.wanted()), static_cast<unsigned long long>(kBufferSize));
        return;
    }
    // Set only once the ack is known to fit; after an overflow the state stays as it was.
    hs->state = HS_AUTHENTICATE;
    hsSend(hs, n);
    // Runs after the ack has been passed to hsSend. The type may come from this request or, if it
    // named none, from an earlier setting.
    if (hs->auth_type == kProtoChap) {
        sendChallenge(hs);
    }
}

// Answers every request with an ack or a nak. Unknown or zero-length options are logged but do not
// decide the outcome by themselves.
void onReconnectRequest(handshake* hs, const Packet& packet)
{
    const ReconnectRequest request = readReconnectRequest(packet);
    if (request.unknownType >= 0) {
        hsLog(hs->ctx, HS_LOG_WARN, "(handshake) reconnect_request invalid type = %d", request.unknownType);
    }
    if (request.end == OptionWalker::End::ZeroLength) {
        hsLog(hs->ctx, HS_LOG_WARN, "(handshake) reconnect_request length = 0");
    }
    // Read once, so a reconnect_check that calls handshake_set_ctx does not change which context's
    // callbacks are told the result.
    handshake_ctx* ctx = hs->ctx;
    // The order of the tests matters: the host is asked only when both identifier and token were
    // sent and a check is installed. Without a check each reconnect gets a nak. The check accepts
    // by returning 0.
    const bool accepted =
        request.hasId && request.hasToken && ctx->reconnect_check != nullptr &&
        ctx->reconnect_check(hs, request.tokenId, request.token.data(), request.token.size(), hs->user) == 0;
    ByteWriter out(hs->send_buffer);
    if (accepted) {
        hsLog(ctx, HS_LOG_TRACE, "(handshake) hs: %p reconnect check success, send reconnect ack",
              static_cast<void*>(hs));
        hsSend(hs, writeEmptyPacket(out, kProtoConfigure, kReconnectAck, randomId()));
        // The host is told after the ack has been handed to hsSend, so anything it sends from the
        // callback comes behind the ack. This function leaves hs->state alone; a change is up to
        // the host.
        if (ctx->reconnect_accepted != nullptr) {
            ctx->reconnect_accepted(hs, hs->user);
        }
        return;
    }
    hsLog(ctx, HS_LOG_DEBUG, "(handshake) hs: %p reconnect check failed, send reconnect nak", static_cast<void*>(hs));
    hsSend(hs, writeEmptyPacket(out, kProtoConfigure, kReconnectNak, randomId()));
    if (ctx->reconnect_refused != nullptr) {
        ctx->reconnect_refused(hs, hs->user);
    }
}

} // namespace kvproxy::login
