// A login library context whose callbacks write down everything the library reports, for the
// library's tests: packets handed to the send callback, events in order, tokens and ports.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "handshake/handshake.h"
#include "support/HexBytes.h"

namespace kvtest {

using Bytes = std::vector<uint8_t>;

// Gives the login library's tests hex and packet builders plus a recorder that acts as the
// callback target of one login context. The library calls the static functions; apart from onLog,
// they turn the user pointer back into the recorder and store bytes, ports or an event name, which
// a test then compares with what it expects. The constructor makes the context, create() has to
// run before input(), and the destructor frees the login object before the context it belongs to.
// Log lines go through one static pointer shared by the recorders of a process.
inline std::string toHex(const Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// A login packet with its length field filled in from the data.
inline Bytes loginPacket(uint8_t protocol, uint8_t code, uint8_t id, const std::string& dataHex = "")
{
    const Bytes data = fromHex(dataHex);
    // The length field counts everything after the protocol byte: code, identifier, the two length
    // bytes and the data. A packet without data therefore says 4 but takes 5 bytes, and two data
    // bytes give 00 06.
    const size_t length = data.size() + 4;
    Bytes bytes = {protocol, code, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

class HandshakeRecorder {
public:
    // The reconnect check (used when the recorder plays the responder) accepts exactly
    // `acceptedTokenId`.
    explicit HandshakeRecorder(int logLevel = HS_LOG_TRACE)
    {
        // The log callback carries no user data: lines go to the recorder made last.
        s_logs = &logs;
        ctx = handshake_ctx_create(onSend, onLog, onAuthSuccess, onAuthFailure, onTerminate, onSessionToken,
                                   onTunnelToken, onHeartbeat, onDataPorts, onCounts, onGameAreaDns, onReconnectCheck,
                                   onReconnectAccepted, onReconnectRefused);
        handshake_ctx_set_dns_masq_port_cb(ctx, onDnsMasq);
        handshake_ctx_set_tcp_ports_cb(ctx, onTcpPorts);
        handshake_ctx_set_udp_ports_cb(ctx, onUdpPorts);
        handshake_ctx_set_faketcp_ports_cb(ctx, onFakeTcpPorts);
        handshake_ctx_add_option_int(ctx, "log_level", logLevel);
        // The level is stored as an option first and takes effect with this call. A warning about
        // a bad level is logged during construction, so s_logs has to be set before this point for
        // a test to find it.
        handshake_ctx_set_log_level(ctx);
    }
    ~HandshakeRecorder()
    {
        // Null when create() was never called, or when a test freed the object itself and cleared
        // the pointer, as a send hook may do.
        if (hs != nullptr) {
            handshake_free(hs);
        }
        handshake_ctx_destroy(ctx);
        // Cleared last, so lines logged while the object and the context go away still reach logs;
        // onLog drops later ones.
        s_logs = nullptr;
    }
    // The library holds this object's address as user data and s_logs points into it, so a copy
    // would leave both aimed at the original.
    HandshakeRecorder(const HandshakeRecorder&) = delete;
    HandshakeRecorder& operator=(const HandshakeRecorder&) = delete;

    handshake* create()
    {
        hs = handshake_create(ctx, this);
        return hs;
    }

    int input(const Bytes& bytes) { return handshake_input(hs, bytes.data(), bytes.size()); }

    bool logged(const std::string& fragment) const
    {
        for (const std::string& line : logs) {
            if (line.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Gives an empty packet when nothing was sent, so a comparison fails with readable output
    // instead of calling back() on an empty vector.
    Bytes lastSent() const { return sent.empty() ? Bytes{} : sent.back(); }

    handshake_ctx* ctx = nullptr;
    handshake* hs = nullptr;
    std::vector<Bytes> sent;
    std::vector<std::string> events; // in order of the callbacks
    // Lines start with the numeric level and a space. logged() looks for a substring, so callers
    // can leave that prefix out.
    std::vector<std::string> logs;
    Bytes sessionToken;
    Bytes tunnelToken;
    std::vector<uint16_t> tcpPorts, udpPorts, fakeTcpPorts;
    uint16_t dataTcp = 0, dataUdp = 0, countTcp = 0, countUdp = 0, dnsMasq = 0;
    std::string gameAreaDns;
    uint32_t acceptedTokenId = 0x01020304;
    uint32_t checkedTokenId = 0;
    Bytes checkedToken;
    // Called from inside the send callback, before the packet is recorded.
    void (*onSendHook)(HandshakeRecorder&) = nullptr;

private:
    static HandshakeRecorder& of(void* user) { return *static_cast<HandshakeRecorder*>(user); }
    static long onSend(handshake*, const uint8_t* bytes, size_t count, void* user)
    {
        HandshakeRecorder& r = of(user);
        // The packet and its event are stored before the hook runs. A hook that frees the login
        // object thus still leaves both behind for the test.
        r.sent.emplace_back(bytes, bytes + count);
        r.events.push_back("send");
        if (r.onSendHook != nullptr) {
            r.onSendHook(r);
        }
        return static_cast<long>(count);
    }
    static void onLog(const char* line, int level)
    {
        if (s_logs != nullptr) {
            s_logs->push_back(std::to_string(level) + " " + line);
        }
    }
    static void onAuthSuccess(handshake*, void* user) { of(user).events.push_back("auth_success"); }
    static void onAuthFailure(handshake*, void* user) { of(user).events.push_back("auth_failure"); }
    static void onTerminate(handshake*, void* user) { of(user).events.push_back("terminate"); }
    static long onSessionToken(handshake*, const uint8_t* bytes, size_t count, void* user)
    {
        of(user).sessionToken.assign(bytes, bytes + count);
        of(user).events.push_back("session_token");
        return static_cast<long>(count);
    }
    static long onTunnelToken(handshake*, const uint8_t* bytes, size_t count, void* user)
    {
        of(user).tunnelToken.assign(bytes, bytes + count);
        of(user).events.push_back("tunnel_token");
        return static_cast<long>(count);
    }
    static void onHeartbeat(handshake*, void* user) { of(user).events.push_back("heartbeat"); }
    static void onDataPorts(handshake*, uint16_t tcp, uint16_t udp, void* user)
    {
        of(user).dataTcp = tcp;
        of(user).dataUdp = udp;
        of(user).events.push_back("data_ports");
    }
    static void onCounts(handshake*, uint16_t tcp, uint16_t udp, void* user)
    {
        of(user).countTcp = tcp;
        of(user).countUdp = udp;
        of(user).events.push_back("counts");
    }
    static void onGameAreaDns(handshake*, const char* text, size_t length, void* user)
    {
        of(user).gameAreaDns.assign(text, length);
        of(user).events.push_back("game_area_dns");
    }
    // Returns 0 to accept and -1 to refuse. The identifier alone decides; the token bytes are kept
    // so that a test can compare them with what the other side sent.
    static int onReconnectCheck(handshake*, uint32_t id, const uint8_t* token, size_t count, void* user)
    {
        of(user).checkedTokenId = id;
        of(user).checkedToken.assign(token, token + count);
        return id == of(user).acceptedTokenId ? 0 : -1;
    }
    static void onReconnectAccepted(handshake*, void* user) { of(user).events.push_back("reconnect_accepted"); }
    static void onReconnectRefused(handshake*, void* user) { of(user).events.push_back("reconnect_refused"); }
    static void onDnsMasq(handshake*, uint16_t port, void* user) { of(user).dnsMasq = port; }
    static void onTcpPorts(handshake*, const uint16_t* p, size_t n, void* user) { of(user).tcpPorts.assign(p, p + n); }
    static void onUdpPorts(handshake*, const uint16_t* p, size_t n, void* user) { of(user).udpPorts.assign(p, p + n); }
    static void onFakeTcpPorts(handshake*, const uint16_t* p, size_t n, void* user)
    {
        of(user).fakeTcpPorts.assign(p, p + n);
    }

    static inline std::vector<std::string>* s_logs = nullptr;
};

} // namespace kvtest
