// The login bridge between a session (here a recording LoginHost) and the login library: what it
// sends, how library callbacks become session calls, its log level, and its destruction, also from
// inside one of its own callbacks.
#include "session/AuthDelegator.h"

#include <functional>

#include <gtest/gtest.h>

#include "../handshake/HandshakeRecorder.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

using kvproxy::AuthDelegator;
using kvproxy::BufferPtr;

Bytes pkt(uint8_t protocol, uint8_t code, uint8_t id, const std::string& dataHex = "")
{
    return loginPacket(protocol, code, id, dataHex);
}

// Each session call becomes one text in `calls`, in order of arrival, so a test can compare the
// whole sequence at once. Values that need an exact check, such as the failure code or the session
// token, go into their own fields and keep the last value received.
struct Host : kvproxy::LoginHost {
    std::vector<Bytes> sent;
    std::vector<std::string> calls;
    uint32_t code = 0;
    std::string message;
    uint32_t tokenId = 0;
    Bytes token;
    // Runs at the end of `onForceOffline`. A test sets it to act while the bridge is still inside
    // its own callback; left empty, nothing happens.
    std::function<void()> onOffline;

    size_t sendControlMessage(const BufferPtr& buffer) override
    {
        // Stored as a copy, one entry per call, so the bytes can still be read after the buffer
        // and the bridge are gone. Returning the full size reports the whole message as taken.
        sent.emplace_back(buffer->data(), buffer->data() + buffer->size());
        return buffer->size();
    }
    void setKeepAlive(uint32_t interval, uint32_t count) override
    {
        calls.push_back("keep_alive " + std::to_string(interval) + " " + std::to_string(count));
    }
    void onAuthSuccess() override { calls.push_back("auth_success"); }
    void onAuthFailed(uint32_t c, const std::string& m) override
    {
        code = c;
        message = m;
        calls.push_back("auth_failed");
    }
    void onForceOffline(uint32_t c) override
    {
        code = c;
        calls.push_back("force_offline");
        // The call is recorded before the hook runs, so it is in the list even when the hook
        // destroys the bridge that is making the call.
        if (onOffline) {
            onOffline();
        }
    }
    void onChangeServer() override { calls.push_back("change_server"); }
    void onReconnectSuccess() override { calls.push_back("reconnect_success"); }
    void onReconnectFailed() override { calls.push_back("reconnect_failed"); }
    void onHeartbeat() override { calls.push_back("heartbeat"); }
    void setSessionToken(uint32_t id, const uint8_t* bytes, size_t count) override
    {
        tokenId = id;
        token.assign(bytes, bytes + count);
        calls.push_back("session_token");
    }
    // For this call and the next only the fact is recorded. A case that has to check the values
    // needs them added to the text.
    void setTunnelToken(const BufferPtr&) override { calls.push_back("tunnel_token"); }
    void setConnectionCounts(uint16_t, uint16_t) override { calls.push_back("counts"); }
    void setDnsMasqPort(uint16_t port) override { calls.push_back("dns_masq " + std::to_string(port)); }
    void setDataPorts(uint16_t tcp, uint16_t udp) override
    {
        calls.push_back("data_ports " + std::to_string(tcp) + " " + std::to_string(udp));
    }
    // The port pointer is left unread and only type and count are kept: one TCP port gives
    // "port_list 0 1".
    void setDataPortList(uint8_t type, const uint16_t*, size_t count) override
    {
        calls.push_back("port_list " + std::to_string(type) + " " + std::to_string(count));
    }
};

// The order of the members matters: `host` is declared first and so destroyed last, because the
// bridge still sends a terminate to the host while it is being destroyed.
struct Bridge {
    Host host;
    std::unique_ptr<AuthDelegator> bridge;

    explicit Bridge(kvproxy::LoginSettings settings = {})
    {
        // `settings` is a copy, so filling in the client mode does not change the caller's object.
        // A mode the test chose, such as "hook", is kept.
        settings.clientMode = settings.clientMode.empty() ? "Unknown" : settings.clientMode;
        bridge = std::make_unique<AuthDelegator>(host, settings);
    }
    // Drops the configure request from the record, so whatever a test finds in `sent` afterwards
    // was caused by its own steps.
    void configured(uint32_t authType = 3)
    {
        bridge->configure("user", "secret", "area", authType);
        host.sent.clear();
    }
    // One call stands for one read from the channel. Several packets may be joined in `bytes`, as
    // the test of release inside a callback does.
    void input(const Bytes& bytes) { bridge->input(bytes.data(), bytes.size()); }
};

// The request is searched as hex text. The bytes are separated by spaces, so a match cannot begin
// in the middle of a byte. Each option is type, length, value, and the length counts the type and
// length bytes too: "07 04 04 b0" is type 7, four bytes in all, value 0x04b0 = 1200.
TEST(AuthDelegator, ConfigureRequestCarriesTheEngineSettings)
{
    kvproxy::LoginSettings settings;
    settings.mtu = 1400;
    settings.clientMode = "hook";
    settings.productLine = "pl";
    Bridge b(settings);
    b.bridge->configure("user", "secret", "abcdefghijklmnopqrst", 3);
    ASSERT_EQ(b.host.sent.size(), 1u);
    const std::string hex = toHex(b.host.sent[0]);
    // Eleven characters are four bytes and the three spaces between them: the magic that goes out
    // ahead of the first request.
    EXPECT_EQ(hex.substr(0, 11), "dd ae ba 08");
    EXPECT_NE(hex.find("07 04 04 b0"), std::string::npos);          // 1400 goes out as 1200
    // The area passed in has 20 letters. Here 0x0f = 15 letters follow and the option length is
    // 0x12 = 18, which is 15 plus type, length and the inner count. The uncut copy in the next
    // check has 0x14 = 20 letters and length 0x17 = 23.
    EXPECT_NE(hex.find("08 12 0f 61 62"), std::string::npos);       // game area cut to 15
    EXPECT_NE(hex.find("0e 17 14 61 62"), std::string::npos);       // shunt identifier whole (20)
    EXPECT_NE(hex.find("11 07 04 68 6f 6f 6b"), std::string::npos); // client mode "hook"
    EXPECT_NE(hex.find("0b 05 02 70 6c"), std::string::npos);
    // This searches the whole message, not just the places where options start. Test values that
    // put the bytes 10 and 03 side by side would make it fail for the wrong reason.
    EXPECT_EQ(hex.find("10 03"), std::string::npos); // no tunnel name option when none is set
}

// Type 5 is refused before the first byte leaves, so the relay never sees a half-started login.
TEST(AuthDelegator, AnInvalidAuthenticationTypeThrowsAndSendsNothing)
{
    Bridge b;
    EXPECT_THROW(b.bridge->configure("user", "secret", "area", 5), std::runtime_error);
    EXPECT_TRUE(b.host.sent.empty());
}

TEST(AuthDelegator, ResultsBecomeSessionCalls)
{
    // In the Success case "0b b9" is 3001, "0f a1" is 4001, "00 14 00 04" is the keep-alive 20 and
    // 4, and "13 88" is port 5000. The keep-alive arrives in the first packet but is handed on
    // only with the success, as 15 and 3 if the relay named none. A token of two bytes is too
    // short for its four-byte id, so no token is reported, yet the login succeeds. The failure
    // code 259904 is 200000 + 0xEA00.
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        std::vector<std::string> calls;
        uint32_t code;
        std::string message;
    } cases[] = {
        {"Success",
         {pkt(1, 2, 0, "04 06 0b b9 0f a1  06 06 00 14 00 04  12 04 13 88  13 05 01 0b b9"),
          pkt(3, 2, 1, "06 01 02 03 04 aa bb")},
         {"data_ports 3001 4001", "dns_masq 5000", "port_list 0 1", "session_token", "keep_alive 20 4", "auth_success"},
         0,
         ""},
        {"FailureFirstForm", {pkt(1, 2, 0), pkt(3, 3, 1, "00")}, {"auth_failed"}, 259904, "Authentication failed"},
        {"NakOnVersion", {pkt(1, 3, 0, "02 05 01 03 00")}, {"auth_failed"}, 200002, "Version does not match"},
        {"TerminateCause3", {pkt(1, 5, 1, "00 03 00 00 00 00")}, {}, 0, ""},
        {"TerminateCause5", {pkt(1, 5, 1, "00 05 00 00 00 00")}, {"change_server"}, 0, ""},
        {"TerminateCause1", {pkt(1, 5, 1, "00 01 00 07 00 00")}, {"force_offline"}, 7, ""},
        {"EmptyPortList", {pkt(1, 2, 0, "14 03 00")}, {}, 0, ""},
        {"ShortSessionToken", {pkt(1, 2, 0), pkt(3, 2, 1, "02 01 02")}, {"keep_alive 15 3", "auth_success"}, 0, ""},
        {"Reconnect", {pkt(1, 10, 1), pkt(1, 11, 2)}, {"reconnect_success", "reconnect_failed"}, 0, ""},
    };
    for (const Case& c : cases) {
        // A fresh bridge for each case, since login state left by one case would change how the
        // next one's packets are taken.
        Bridge b;
        b.configured();
        // Starts after the configure request, so the log holds only lines caused by the packets
        // fed below.
        LogCapture log;
        for (const Bytes& packet : c.packets) {
            b.input(packet);
        }
        EXPECT_EQ(b.host.calls, c.calls) << c.name;
        EXPECT_EQ(b.host.code, c.code) << c.name;
        EXPECT_EQ(b.host.message, c.message) << c.name;
        if (std::string(c.name) == "Success") {
            // The token packet carries the id as 01 02 03 04 and it is read with the least
            // significant byte first. The length 6 covers these four bytes and the token "aa bb".
            EXPECT_EQ(b.host.tokenId, 0x04030201u);
            EXPECT_EQ(toHex(b.host.token), "aa bb");
        }
        // `rfind` with position 0 tests for a prefix. Every Terminate case must leave the log
        // line, including cause 3, which makes no session call.
        if (std::string(c.name).rfind("Terminate", 0) == 0) {
            EXPECT_TRUE(log.contains("handshake_force_offline:")) << c.name;
        }
    }
}

// The id goes out as 04 03 02 01, the reverse of the order in which a success packet delivers it.
// After the four magic bytes come protocol 1, code 9, id 0 and the length 0x000e = 14, which
// counts everything but the protocol byte: 4 bytes of header, 6 for the token id option and 4 for
// the token option. No `configure` is needed first.
TEST(AuthDelegator, ReconnectSendsTheTokenIdMostSignificantByteFirst)
{
    Bridge b;
    const Bytes token = fromHex("aa bb");
    b.bridge->reconnect(0x04030201, token.data(), token.size());
    ASSERT_EQ(b.host.sent.size(), 1u);
    EXPECT_EQ(toHex(b.host.sent[0]), "dd ae ba 08 01 09 00 00 0e 01 06 04 03 02 01 02 04 aa bb");
}

TEST(AuthDelegator, LibraryLogLevelFollowsTheEngineLevel)
{
    // Levels 1 to 4 map to 2, 4, 8 and 16, that is 1 shifted left by the level. Values outside
    // that range, here 0 and 7, get 8, the same as level 3.
    struct Case {
        uint32_t engine;
        int library;
    } cases[] = {{1, 2}, {2, 4}, {3, 8}, {4, 16}, {0, 8}, {7, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(AuthDelegator::libraryLogLevel(c.engine), c.library) << c.engine;
    }
    // Engine level 1: debug lines of the library are written, its trace lines are not.
    LogCapture log(kvproxy::FarloLog::Trace);
    kvproxy::LoginSettings debug;
    debug.logLevel = 1;
    Bridge b(debug);
    b.configured();
    b.input(pkt(1, 8, 1));
    EXPECT_FALSE(log.contains("(handshake) input "));
    // The bridge goes before the log is cleared, so lines written during its destruction cannot
    // reach the checks below.
    b.bridge.reset();
    log.clear();
    // The quiet bridge has to be checked before the verbose one is made, because both write to the
    // same capture and the same text is searched for each time.
    Bridge quiet; // engine level 2: only info and above
    quiet.bridge->configure("user", "secret", "area", 3);
    EXPECT_FALSE(log.contains("(handshake) send packet: [magic(len:4)][configure request]"));
    Bridge verbose(debug);
    verbose.bridge->configure("user", "secret", "area", 3);
    EXPECT_TRUE(log.contains("(handshake) send packet: [magic(len:4)][configure request]"));
}

// Both terminates start with the protocol byte and have code 5 at index 1, so no magic stands
// before them. Behind the 5 header bytes a configured bridge sends 6 data bytes (11 in all), an
// unconfigured one 4 (9 in all).
TEST(AuthDelegator, DestructionSendsOneTerminateInThePeersLayout)
{
    struct Case {
        bool configured;
        size_t bytes;
    } cases[] = {{true, 11}, {false, 9}};
    for (const Case& c : cases) {
        Bridge b;
        if (c.configured) {
            b.configured();
        }
        b.host.sent.clear();
        b.bridge.reset();
        ASSERT_EQ(b.host.sent.size(), 1u);
        EXPECT_EQ(b.host.sent[0].size(), c.bytes);
        EXPECT_EQ(b.host.sent[0][1], 5);
    }
}

// `input` is still on the stack when the hook deletes the object it runs on. After each callback
// the bridge therefore has to find out whether it still exists before it touches a member or takes
// the next packet.
TEST(AuthDelegator, ReleasedFromInsideItsOwnCallback)
{
    Bridge b;
    b.configured();
    b.host.onOffline = [&] { b.bridge.reset(); };
    // The forced offline releases the bridge; the heartbeat behind it in the same read is dropped.
    Bytes both = pkt(1, 5, 1, "00 01 00 07 00 00");
    const Bytes hb = pkt(1, 8, 2);
    both.insert(both.end(), hb.begin(), hb.end());
    // Taken before the call, because `b.bridge` is emptied while `input` is running.
    AuthDelegator* raw = b.bridge.get();
    raw->input(both.data(), both.size());
    EXPECT_EQ(b.bridge, nullptr);
    EXPECT_EQ(b.host.calls, (std::vector<std::string>{"force_offline"}));
}

} // namespace
} // namespace kvtest
