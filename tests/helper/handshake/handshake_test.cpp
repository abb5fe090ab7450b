// The login library's state machine, driven through its public functions: the client against
// hand-written relay packets (every byte checked), the responder against the client, and the
// stream handling of handshake_input (merged, split, refused and broken packets).
#include "handshake/handshake.h"

#include <string>

#include <gtest/gtest.h>

#include "HandshakeRecorder.h"
#include "common/MD5.h"

namespace {

using kvtest::Bytes;
using kvtest::fromHex;
using kvtest::HandshakeRecorder;
using kvtest::toHex;

// Drives login objects through the library's functions and checks the bytes, events, states and
// log lines that a recorder collected. Client walks one object to a wanted state and clears sent
// and events on the way, so a test sees only the traffic it causes itself. Pair sets a Client
// against a second recorder in the responder's role, and exchange() carries the recorded packets
// across, without sockets. The magic bytes stand raw in front of a client's opening packet,
// outside its length field, and exchange() strips them before the responder reads.
const uint8_t kMagic[4] = {0xDD, 0xAE, 0xBA, 0x08};

Bytes pkt(uint8_t protocol, uint8_t code, uint8_t id, const std::string& dataHex = "")
{
    return kvtest::loginPacket(protocol, code, id, dataHex);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A client that has sent its configure request with the given authentication type.
struct Client : HandshakeRecorder {
    // Only creates the object and stores the login data. Nothing is sent until configure() or a
    // later step runs, so a test can still call setters that shape the configure request.
    explicit Client(uint32_t authType = 3, int logLevel = HS_LOG_TRACE) : HandshakeRecorder(logLevel)
    {
        create();
        EXPECT_EQ(handshake_set_auth(hs, authType, "user&1&2&sn", "secret"), 0);
    }
    void configure()
    {
        // A failed ASSERT leaves this function only, not the test that called it; the test then
        // carries on with an object that is not configured.
        ASSERT_EQ(handshake_configure_magic(hs, kMagic, 4), 0);
        sent.clear();
        events.clear();
    }
    // Configure, then take an ack without options: authentication under way.
    void toAuthenticate()
    {
        configure();
        // With types 3 and 6 this ack makes the client send its request at once. That packet is
        // cleared below, so tests that want to see it call configure() and feed the ack
        // themselves.
        input(pkt(1, 2, 0));
        sent.clear();
        events.clear();
    }
    void toRunning()
    {
        toAuthenticate();
        // A PAP success: count 4, then a session token of four bytes. sessionToken keeps those
        // bytes afterwards, as only sent and events are cleared.
        input(pkt(3, 2, 1, "04 01 02 03 04"));
        sent.clear();
        events.clear();
    }
    uint32_t state() const { return handshake_get_state(hs); }
};

// After the magic come the header, the version option (01 02 21 is 1.2.33) and the authentication
// option. CHAP's option has one byte more, which raises the packet length from 0x0c to 0x0d. The
// game area is cut to 15 characters; its option length 0x12 is 15 plus type, length and count
// bytes, and an empty area adds no option.
TEST(HandshakeClient, ConfigureRequestBytes)
{
    struct Case {
        const char* name;
        uint32_t authType;
        const char* gameArea;
        const char* expected;
    } cases[] = {
        {"PapNoOptions", 3, "", "dd ae ba 08 01 01 00 00 0c 02 05 01 02 21 03 03 03"},
        {"None", 2, "", "dd ae ba 08 01 01 00 00 0c 02 05 01 02 21 03 03 02"},
        {"PapAlt", 6, "", "dd ae ba 08 01 01 00 00 0c 02 05 01 02 21 03 03 06"},
        {"Chap", 4, "", "dd ae ba 08 01 01 00 00 0d 02 05 01 02 21 03 04 04 05"},
        {"GameAreaCutTo15", 3, "abcdefghijklmnopqrst",
         "dd ae ba 08 01 01 00 00 1e 02 05 01 02 21 08 12 0f 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 03 03 03"},
    };
    for (const Case& c : cases) {
        Client client(c.authType);
        handshake_set_game_area(client.hs, c.gameArea);
        ASSERT_EQ(handshake_configure_magic(client.hs, kMagic, 4), 0) << c.name;
        ASSERT_EQ(client.sent.size(), 1u) << c.name;
        EXPECT_EQ(toHex(client.sent[0]), toHex(fromHex(c.expected))) << c.name;
        EXPECT_EQ(client.state(), HS_CONFIGURE) << c.name;
    }
}

// The MTU comes first, then the version, and the authentication type closes the list; type numbers
// do not follow the order. A text option holds its own count besides the option length, so "ga"
// becomes 08 05 02 67 61. A null magic of length 0 puts nothing in front of the header.
TEST(HandshakeClient, ConfigureRequestCarriesEveryOptionInOrder)
{
    Client client;
    handshake_set_mtu(client.hs, 1400); // out of range: 1200
    handshake_set_game_area_id(client.hs, 7);
    handshake_set_acce_area_id(client.hs, 9);
    handshake_set_game_area(client.hs, "ga");
    handshake_set_tunnel_name(client.hs, "tn");
    handshake_set_product_line(client.hs, "pl");
    handshake_set_client_version(client.hs, "cv");
    handshake_set_client_mode(client.hs, "cm");
    handshake_set_acce_identifier(client.hs, "ai");
    handshake_set_shunt_identifier(client.hs, "si");
    ASSERT_EQ(handshake_configure_magic(client.hs, nullptr, 0), 0);
    EXPECT_EQ(toHex(client.lastSent()), toHex(pkt(1, 1, 0,
                                                  "07 04 04 b0  02 05 01 02 21  0a 06 00 00 00 07  0f 06 00 00 00 09"
                                                  "08 05 02 67 61  10 05 02 74 6e  0b 05 02 70 6c  0c 05 02 63 76"
                                                  "11 05 02 63 6d  0d 05 02 61 69  0e 05 02 73 69  03 03 03")));
}

// The option length must fit one byte and covers type, length and count as well, so 252 characters
// give exactly 255. One character more would wrap to 0, which a reader takes as the end of the
// options.
TEST(HandshakeClient, LongTextsStopAt252SoTheirLengthByteHoldsThem)
{
    Client client;
    const std::string text(300, 'x');
    handshake_set_tunnel_name(client.hs, text.c_str());
    handshake_set_client_mode(client.hs, text.c_str());
    ASSERT_EQ(handshake_configure_magic(client.hs, nullptr, 0), 0);
    const Bytes sent = client.lastSent();
    // version (5) then tunnel name: type 16, length 255, count 252.
    ASSERT_GT(sent.size(), 13u);
    EXPECT_EQ(sent[10], 16);
    EXPECT_EQ(sent[11], 255);
    EXPECT_EQ(sent[12], 252);
    // The next option has to start exactly 255 bytes further on, at index 265. Finding type 17
    // there shows that the length byte agrees with the bytes really written.
    EXPECT_EQ(sent[10 + 255], 17);
    EXPECT_EQ(sent[11 + 255], 255);
}

// Uses a bare recorder, because Client's constructor would already have set a valid type. Both
// refused calls leave the type at 0, as the log line shows, and the request then fails before a
// byte is sent.
TEST(HandshakeClient, NoRequestWithoutAValidAuthenticationType)
{
    HandshakeRecorder recorder;
    recorder.create();
    EXPECT_EQ(handshake_set_auth(recorder.hs, 5, "u", "p"), -1);
    EXPECT_EQ(handshake_set_auth(recorder.hs, 3, nullptr, nullptr), -1);
    EXPECT_EQ(handshake_configure_magic(recorder.hs, kMagic, 4), -1);
    EXPECT_TRUE(recorder.sent.empty());
    EXPECT_TRUE(recorder.logged("(handshake) configure request - invalid auth_type: 0"));
}

TEST(HandshakeClient, ConfigureAckOptionsReachTheirCallbacks)
{
    Client client;
    client.configure();
    handshake_set_game_area(client.hs, "area");
    // Port numbers and counts are two bytes, high byte first, with TCP before UDP: 0b b9 0f a1 is
    // 3001 and 4001. The list of six TCP ports reaches its callback with the first four only. The
    // unknown type 0x63 is logged as 99 and skipped, and the result stays 0.
    const int result = client.input(pkt(1, 2, 0,
                                        "04 06 0b b9 0f a1"                            // data ports
                                        "05 06 00 0a 00 14"                            // counts
                                        "06 06 00 14 00 04"                            // heartbeat 20, 4
                                        "12 04 13 88"                                  // dns masq 5000
                                        "13 0f 06 0b b9 0b ba 0b bb 0b bc 0b bd 0b be" // 6 tcp ports
                                        "14 05 01 0f a1"                               // 1 udp port
                                        "15 03 00"                                     // no fake tcp port
                                        "09 07 04 64 6e 73 31"                         // "dns1"
                                        "63 03 00"));                                  // unknown type
    EXPECT_EQ(result, 0);
    EXPECT_EQ(client.dataTcp, 3001);
    EXPECT_EQ(client.dataUdp, 4001);
    EXPECT_EQ(client.countTcp, 10);
    EXPECT_EQ(client.countUdp, 20);
    EXPECT_EQ(handshake_get_heartbeat_interval(client.hs), 20u);
    EXPECT_EQ(handshake_get_heartbeat_maxtimes(client.hs), 4u);
    EXPECT_EQ(client.dnsMasq, 5000);
    EXPECT_EQ(client.tcpPorts, (std::vector<uint16_t>{3001, 3002, 3003, 3004}));
    EXPECT_EQ(client.udpPorts, (std::vector<uint16_t>{4001}));
    EXPECT_TRUE(client.fakeTcpPorts.empty());
    EXPECT_EQ(client.gameAreaDns, "dns1");
    EXPECT_TRUE(client.logged("(handshake) configure_request invalid type = 99"));
    EXPECT_EQ(client.state(), HS_AUTHENTICATE);
    // PAP: the request follows the ack at once.
    EXPECT_EQ(toHex(client.lastSent()),
              toHex(pkt(3, 1, 0, "0b 75 73 65 72 26 31 26 32 26 73 6e 06 73 65 63 72 65 74")));
}

// The option carries an interval of 4 and a maximum of 9. The interval is too small, so the whole
// option is skipped and the 9 is not taken either.
TEST(HandshakeClient, HeartbeatOptionBelowFiveSecondsKeepsTheDefaults)
{
    Client client;
    client.configure();
    client.input(pkt(1, 2, 0, "06 06 00 04 00 09"));
    EXPECT_EQ(handshake_get_heartbeat_interval(client.hs), 15u);
    EXPECT_EQ(handshake_get_heartbeat_maxtimes(client.hs), 3u);
    EXPECT_TRUE(client.logged("(handshake) skip heartbeat option"));
}

// Types 3 and 6 send their request as soon as the ack arrives, with the type itself as the
// protocol byte. Type 2 has nothing to send and type 4 waits for the relay's challenge. All of
// them reach HS_RUNNING once a success arrives.
TEST(HandshakeClient, WhoSendsWhatAfterTheAck)
{
    struct Case {
        uint32_t authType;
        size_t sentAfterAck;
        uint8_t resultProtocol;
    } cases[] = {{2, 0, 2}, {3, 1, 3}, {6, 1, 6}, {4, 0, 4}};
    for (const Case& c : cases) {
        Client client(c.authType);
        client.configure();
        client.input(pkt(1, 2, 0));
        EXPECT_EQ(client.sent.size(), c.sentAfterAck) << c.authType;
        if (c.sentAfterAck != 0) {
            EXPECT_EQ(client.lastSent()[0], c.authType);
        }
        // Success is code 3 in CHAP and code 2 in the others. The data differ too: CHAP's token
        // starts at once, the others' has a count byte in front.
        const uint8_t success = c.resultProtocol == 4 ? 3 : 2;
        client.input(pkt(c.resultProtocol, success, 1, c.resultProtocol == 4 ? "01 00 00 00" : "04 01 00 00 00"));
        EXPECT_EQ(client.state(), HS_RUNNING) << c.authType;
        EXPECT_EQ(client.events.back(), "auth_success") << c.authType;
    }
}

TEST(HandshakeClient, ChapResponseIsMd5OfIdPasswordAndChallenge)
{
    Client client(4);
    client.toAuthenticate();
    client.input(pkt(4, 1, 0x2a, "03 aa bb cc 72 65 6c 61 79"));
    ASSERT_EQ(client.sent.size(), 1u);
    // The digest runs over the identifier, the password and the counted challenge value, in that
    // order. The relay's name behind the value (72 65 6c 61 79) is not part of it. In the response
    // 0x10 is the digest's length, and the user name follows without a count.
    const Bytes block = cat({{0x2a}, Bytes{'s', 'e', 'c', 'r', 'e', 't'}, {0xaa, 0xbb, 0xcc}});
    const kvproxy::MD5 md5(block.data(), static_cast<uint32_t>(block.size()));
    Bytes expected = {0x10};
    expected.insert(expected.end(), md5.digest(), md5.digest() + 16);
    const std::string user = "user&1&2&sn";
    expected.insert(expected.end(), user.begin(), user.end());
    EXPECT_EQ(toHex(client.lastSent()), toHex(pkt(4, 2, 0x2a, toHex(expected))));
    EXPECT_EQ(client.state(), HS_AUTHENTICATE);
}

// The records row announces 0x0c bytes: an empty record of type 2 that is skipped, a second of
// type 2 with the session token, and one of type 3 with the tunnel token. The session token is
// passed on with its four identifier bytes. The last row shows that a client set to type 3 also
// takes a CHAP success.
TEST(HandshakeClient, SuccessFormsDeliverTheirTokens)
{
    struct Case {
        const char* name;
        Bytes packet;
        const char* sessionToken;
        const char* tunnelToken;
    } cases[] = {
        {"First", pkt(3, 2, 1, "06 01 02 03 04 aa bb"), "01 02 03 04 aa bb", ""},
        {"Second", pkt(3, 4, 1, "00 00 05 01 02 03 04 cc"), "01 02 03 04 cc", ""},
        {"ThirdRecords", pkt(3, 6, 1, "00 00 0c 02 00 02 04 01 02 03 04 03 02 74 74"), "01 02 03 04", "74 74"},
        {"ChapRest", pkt(4, 3, 1, "01 02 03 04 dd"), "01 02 03 04 dd", ""},
    };
    for (const Case& c : cases) {
        Client client(3);
        client.toAuthenticate();
        EXPECT_EQ(client.input(c.packet), 0) << c.name;
        EXPECT_EQ(toHex(client.sessionToken), toHex(fromHex(c.sessionToken))) << c.name;
        EXPECT_EQ(toHex(client.tunnelToken), toHex(fromHex(c.tunnelToken))) << c.name;
        EXPECT_EQ(client.events.back(), "auth_success") << c.name;
    }
}

// A refused configure request ends in HS_RUNNING, a failed authentication in HS_INIT. The first
// PAP failure form has no error code, so 0xEA00 is used. The text depends on the code: 0xEA03 has
// a sentence of its own, 5001 is given as its number and 6000 as "Unknown".
TEST(HandshakeClient, RefusalsCarryTheirErrorCodes)
{
    struct Case {
        const char* name;
        Bytes packet;
        uint16_t code;
        const char* text;
        uint32_t state;
    } cases[] = {
        {"NakVersion", pkt(1, 3, 0, "02 05 01 03 00"), 2, "Version does not match", HS_RUNNING},
        {"RejectAuth", pkt(1, 4, 0, "03 03 05"), 3, "Authentication methods not allowed", HS_RUNNING},
        {"NakNoOption", pkt(1, 3, 0), 4, "Unknown configure methods not allowed", HS_RUNNING},
        {"PapFailure", pkt(3, 3, 1, "00"), 0xEA00, "Authentication failed", HS_INIT},
        {"PapFailureV2", pkt(3, 5, 1, "ea 03 00"), 0xEA03, "Authentication failed - Bad Password", HS_INIT},
        {"ChapFailureV2", pkt(4, 6, 1, "13 89 00"), 5001, "5001", HS_INIT},
        {"UnknownCode", pkt(3, 5, 1, "17 70 00"), 6000, "Unknown", HS_INIT},
    };
    for (const Case& c : cases) {
        Client client(3);
        // Nak and reject answer the configure request, so they are fed before an ack has come; the
        // other packets are results and need authentication to be under way.
        if (c.packet[0] == 1) {
            client.configure();
        } else {
            client.toAuthenticate();
        }
        client.input(c.packet);
        EXPECT_EQ(handshake_get_error_code(client.hs), c.code) << c.name;
        EXPECT_STREQ(handshake_get_error_string(client.hs), c.text) << c.name;
        EXPECT_EQ(client.state(), c.state) << c.name;
        EXPECT_EQ(client.events.back(), "auth_failure") << c.name;
    }
}

// No new configure request is sent in between: the ack alone takes the object from HS_INIT back to
// HS_AUTHENTICATE.
TEST(HandshakeClient, AfterAFailureALaterAckAuthenticatesAgain)
{
    Client client(3);
    client.toAuthenticate();
    client.input(pkt(3, 3, 1, "00"));
    ASSERT_EQ(client.state(), HS_INIT);
    client.input(pkt(1, 2, 0));
    EXPECT_EQ(client.state(), HS_AUTHENTICATE);
}

// A type 3 client normally answers an ack with its PAP request. This one has already been
// authenticated, so after the resume the ack changes the state but brings out no second request.
TEST(HandshakeClient, AckWhileAuthenticatedSendsNothing)
{
    Client client(3);
    client.toRunning();
    handshake_resume(client.hs);
    client.input(pkt(1, 2, 0));
    EXPECT_EQ(client.state(), HS_AUTHENTICATE);
    EXPECT_TRUE(client.sent.empty());
}

TEST(HandshakeClient, TerminateAndHeartbeat)
{
    Client client;
    client.toRunning();
    // A heartbeat request: callback first, then the reply with an identifier of its own.
    client.input(pkt(1, 7, 0x55));
    ASSERT_EQ(client.events.size(), 2u);
    EXPECT_EQ(client.events[0], "heartbeat");
    EXPECT_EQ(client.events[1], "send");
    EXPECT_EQ(client.lastSent().size(), 5u);
    EXPECT_EQ(client.lastSent()[1], 8);
    // New terminate layout (a configure request was sent): cause, code, message; acked by id.
    client.events.clear();
    // The data reads cause 1, code 7, message length 3, "bye". The answer has code 6 and repeats
    // the identifier 0x77. The state stays HS_RUNNING, so the event is what tells the owner that
    // the peer has ended the session.
    client.input(pkt(1, 5, 0x77, "00 01 00 07 00 03 62 79 65"));
    EXPECT_EQ(toHex(client.lastSent()), "01 06 77 00 04");
    EXPECT_EQ(handshake_get_terminate_cause(client.hs), 1);
    EXPECT_EQ(handshake_get_terminate_code(client.hs), 7);
    EXPECT_STREQ(handshake_get_terminate_message(client.hs), "bye");
    EXPECT_EQ(client.events.back(), "terminate");
    EXPECT_EQ(client.state(), HS_RUNNING);
}

// Before a configure request the old layout is used: 5 header bytes, cause and message length make
// 9. Afterwards the error code is added, and the 200 characters are cut to 128, giving 11 + 128
// bytes with 00 80 as the length. The reset forgets the request, so the size is 9 again.
TEST(HandshakeClient, SentTerminateLayoutFollowsThePeerVersion)
{
    Client client;
    ASSERT_EQ(handshake_terminate(client.hs), 0);
    EXPECT_EQ(client.lastSent().size(), 9u);
    client.configure();
    ASSERT_EQ(handshake_terminate_cause_message(client.hs, 2, std::string(200, 'm').c_str(), 9), 0);
    const Bytes sent = client.lastSent();
    ASSERT_EQ(sent.size(), 11u + 128u);
    EXPECT_EQ(toHex(Bytes(sent.begin() + 5, sent.begin() + 11)), "00 02 00 09 00 80");
    handshake_reset(client.hs, client.ctx, &client);
    handshake_terminate(client.hs);
    EXPECT_EQ(client.lastSent().size(), 9u);
}

TEST(HandshakeClient, ReconnectRequestWritesTheTokenIdMostSignificantFirst)
{
    Client client;
    // The bytes from fromHex live until the end of this statement, which is long enough for the
    // call. Packet length 0x0e is 4 plus a 6-byte identifier option and a 4-byte token option.
    ASSERT_EQ(handshake_reconnect_magic(client.hs, kMagic, 4, 0x04030201, fromHex("aa bb").data(), 2), 0);
    EXPECT_EQ(toHex(client.lastSent()), "dd ae ba 08 01 09 00 00 0e 01 06 04 03 02 01 02 04 aa bb");
    EXPECT_EQ(client.state(), HS_HANGUP);
    client.input(pkt(1, 10, 3));
    EXPECT_EQ(client.events.back(), "reconnect_accepted");
    EXPECT_EQ(client.state(), HS_RUNNING);
    // The accepted answer has moved the object to HS_RUNNING; it goes back to hanging up so that
    // the refusal is tried as an answer to a pending reconnect.
    handshake_hangup(client.hs);
    client.input(pkt(1, 11, 3));
    EXPECT_EQ(client.events.back(), "reconnect_refused");
}

TEST(HandshakeClient, SettingsAndTheirLimits)
{
    Client client;
    // Values from 121 to 1200 are kept. Everything else, 0 and 120 included, becomes 1200 instead
    // of being moved to the nearer limit.
    struct {
        uint16_t in, out;
    } mtus[] = {{1500, 1200}, {120, 1200}, {121, 121}, {1200, 1200}, {0, 1200}};
    for (const auto& m : mtus) {
        handshake_set_mtu(client.hs, m.in);
        EXPECT_EQ(handshake_get_mtu(client.hs), m.out) << m.in;
    }
    handshake_set_acce_area_id(client.hs, 0);
    handshake_set_game_area(client.hs, "0123456789abcdefXYZ");
    EXPECT_STREQ(handshake_get_game_area(client.hs), "0123456789abcde");
    char text[16];
    EXPECT_STREQ(handshake_version_string(handshake_version(1, 2, 33), text, sizeof text), "1.2.33");
    // Major, minor and patch fill the three upper bytes, 33 being 0x21, and the lowest byte is 0.
    // The upper three are the ones the configure request sends.
    EXPECT_EQ(handshake_version(1, 2, 33), 0x01022100u);
    EXPECT_EQ(handshake_version_string(1, nullptr, 4), nullptr);
    EXPECT_EQ(handshake_get_error_code(nullptr), 1);
    EXPECT_EQ(handshake_get_error_string(nullptr), nullptr);
}

// A lower number lets more lines through, so the debug line from handshake_stop appears at levels
// 1 and 2. A value outside the five listed, such as 3, is replaced by 8 with a warning.
TEST(HandshakeContext, LogLevelOption)
{
    struct Case {
        int value;
        int effective; // checked by whether a debug line passes
        bool warned;
    } cases[] = {{1, 1, false}, {2, 2, false}, {4, 4, false}, {8, 8, false}, {16, 16, false}, {3, 8, true}};
    for (const Case& c : cases) {
        HandshakeRecorder recorder(c.value);
        EXPECT_EQ(recorder.logged("(handshake) invalid log_level: 3. set log_level = WARN"), c.warned) << c.value;
        // Cleared so that the search for "stop" sees only what happens after construction.
        recorder.logs.clear();
        recorder.create();
        handshake_stop(recorder.hs); // one debug line
        EXPECT_EQ(recorder.logged("stop"), c.effective <= HS_LOG_DEBUG) << c.value;
    }
    HandshakeRecorder recorder;
    // The recorder's constructor has already added log_level, and a name can be added only once,
    // so this second value is refused.
    EXPECT_EQ(handshake_ctx_add_option_int(recorder.ctx, "log_level", 4), -1);
    EXPECT_EQ(handshake_ctx_add_option_string(recorder.ctx, "name", "value"), 0);
    ASSERT_NE(handshake_ctx_get_option(recorder.ctx, "name"), nullptr);
    EXPECT_STREQ(handshake_ctx_get_option(recorder.ctx, "name")->text, "value");
}

// At most four ports are chosen, and each one logs a line during create(), which the loop below
// counts. With seven ports the order is not fixed, so only the number is checked. Three ports keep
// the order in which they were added, and adding each twice still gives three lines.
TEST(HandshakeContext, ChosenPortsPerLoginObject)
{
    struct Case {
        std::vector<uint16_t> udp;
        size_t chosen;
        bool inOrder;
    } cases[] = {{{1, 2, 3, 4, 5, 6, 7}, 4, false}, {{1, 2, 3}, 3, true}, {{}, 0, true}};
    for (const Case& c : cases) {
        HandshakeRecorder recorder;
        for (uint16_t port : c.udp) {
            handshake_ctx_add_udp_port(recorder.ctx, port);
            handshake_ctx_add_udp_port(recorder.ctx, port); // a duplicate is not added
        }
        recorder.create();
        size_t lines = 0;
        for (const std::string& line : recorder.logs) {
            lines += line.find("(handshake) add udp port[") != std::string::npos;
        }
        EXPECT_EQ(lines, c.chosen);
        if (c.inOrder) {
            for (size_t i = 0; i < c.udp.size(); ++i) {
                EXPECT_TRUE(recorder.logged("add udp port[" + std::to_string(i) + "] = " + std::to_string(c.udp[i])));
            }
        }
    }
}

TEST(HandshakeInput, MergedAndSplitPackets)
{
    Client client;
    client.toRunning();
    const Bytes hb = pkt(1, 8, 1);
    // Three packets in one call are all acted on.
    EXPECT_EQ(client.input(cat({hb, hb, hb})), 0);
    EXPECT_EQ(client.events, (std::vector<std::string>{"heartbeat", "heartbeat", "heartbeat"}));
    client.events.clear();
    // A packet whose first 5 bytes come in one call and the rest in the next.
    const Bytes terminate = pkt(1, 5, 9, "00 02 00 00 00 00");
    // Six bytes are the header and one byte of data, so the length is known and the body is short.
    // The three bytes further down do not even complete a header, which is why a different line is
    // logged there.
    client.input(Bytes(terminate.begin(), terminate.begin() + 6));
    EXPECT_TRUE(client.events.empty());
    EXPECT_TRUE(client.logged("(handshake) Too little configure packet"));
    client.input(Bytes(terminate.begin() + 6, terminate.end()));
    EXPECT_EQ(client.events.back(), "terminate");
    client.events.clear();
    // Two whole packets and the first 3 bytes of a third: 3 bytes wait for the rest.
    client.logs.clear();
    EXPECT_EQ(client.input(cat({hb, hb, Bytes(hb.begin(), hb.begin() + 3)})), 0);
    EXPECT_EQ(client.events.size(), 2u);
    EXPECT_TRUE(client.logged("(handshake) Too little data, waiting for next read."));
    client.input(Bytes(hb.begin() + 3, hb.end()));
    EXPECT_EQ(client.events.size(), 3u);
}

// Input that stops inside a header, an option or a token is no error, so each of these calls
// returns 0. Nothing is acted on before a packet's last byte arrives, and the results are the same
// as for whole packets.
TEST(HandshakeInput, EveryByteSplitAcrossCalls)
{
    Client client;
    client.configure();
    const Bytes stream = cat({pkt(1, 2, 0, "06 06 00 14 00 04"), pkt(3, 2, 1, "04 01 02 03 04"), pkt(1, 7, 5)});
    for (uint8_t byte : stream) {
        EXPECT_EQ(client.input(Bytes{byte}), 0);
    }
    EXPECT_EQ(client.state(), HS_RUNNING);
    EXPECT_EQ(handshake_get_heartbeat_interval(client.hs), 20u);
    EXPECT_EQ(client.events.back(), "send"); // the heartbeat reply
}

TEST(HandshakeInput, ARefusedPacketIsDroppedAndTheNextOneRead)
{
    Client client;
    client.toRunning();
    // A PAP result in HS_RUNNING is refused; the heartbeat behind it still counts.
    EXPECT_EQ(client.input(cat({pkt(3, 2, 1, "00"), pkt(1, 8, 2)})), -1);
    EXPECT_TRUE(client.logged("(handshake) ignore unknown packet. type: 3"));
    EXPECT_EQ(client.events, (std::vector<std::string>{"heartbeat"}));
    // The refused packet is gone: the next call starts clean.
    client.events.clear();
    EXPECT_EQ(client.input(pkt(1, 8, 3)), 0);
    EXPECT_EQ(client.events, (std::vector<std::string>{"heartbeat"}));
    // A refused packet that is not whole yet is dropped once it is.
    const Bytes pap = pkt(3, 2, 1, "02 aa bb");
    // The header is enough to refuse the packet, so -1 comes back before the last two bytes are
    // there. The next call returns -1 again when the rest arrives and the whole packet is dropped,
    // and then reads the heartbeat at the right place.
    EXPECT_EQ(client.input(Bytes(pap.begin(), pap.begin() + 6)), -1);
    client.events.clear();
    EXPECT_EQ(client.input(cat({Bytes(pap.begin() + 6, pap.end()), pkt(1, 8, 4)})), -1);
    EXPECT_EQ(client.events, (std::vector<std::string>{"heartbeat"}));
}

// With an impossible length there is no telling where the next packet starts, so everything
// buffered goes. In the first row a well-formed heartbeat reply follows the bad header and is
// dropped with it, which is why no event is expected.
TEST(HandshakeInput, ALengthThatCannotBeAPacketEmptiesTheBuffer)
{
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"ShorterThanHeader", fromHex("01 08 00 00 02 01 08 00 00 04")},
        {"LongerThanBuffer", fromHex("01 02 00 ff ff 00 00 00")},
    };
    for (const Case& c : cases) {
        Client client;
        client.toRunning();
        EXPECT_EQ(client.input(c.bytes), -1) << c.name;
        EXPECT_TRUE(client.events.empty()) << c.name;
        // What comes next starts a fresh stream.
        EXPECT_EQ(client.input(pkt(1, 8, 1)), 0) << c.name;
        EXPECT_EQ(client.events, (std::vector<std::string>{"heartbeat"})) << c.name;
    }
}

TEST(HandshakeInput, MoreThanTheBufferInOneCallIsTakenInPieces)
{
    Client client;
    client.toRunning();
    Bytes many;
    for (int i = 0; i < 1000; ++i) { // 5000 bytes of heartbeat replies
        const Bytes hb = pkt(1, 8, static_cast<uint8_t>(i));
        many.insert(many.end(), hb.begin(), hb.end());
    }
    // The 5000 bytes do not fit the receive buffer, yet the result is 0 and all 1000 heartbeats
    // arrive. The overflow line in the log means that the input was split, not that bytes were
    // lost.
    EXPECT_EQ(client.input(many), 0);
    EXPECT_EQ(client.events.size(), 1000u);
    EXPECT_TRUE(client.logged("(handshake) handshake_input recv_buffer overflow"));
}

// After a stop, whole packets are taken off the stream without a callback or a reply. The PAP
// result, which gives -1 in HS_RUNNING, is dropped like the others, so the call returns 0.
TEST(HandshakeInput, StopDropsEveryWholePacket)
{
    Client client;
    client.toRunning();
    handshake_stop(client.hs);
    EXPECT_EQ(client.input(cat({pkt(1, 7, 1), pkt(3, 2, 1, "00"), pkt(1, 5, 2, "00 01 00 00 00 00")})), 0);
    EXPECT_TRUE(client.events.empty());
    EXPECT_TRUE(client.sent.empty());
    EXPECT_TRUE(client.logged("(handshake) handshark stop, drop this tlv messages"));
}

TEST(HandshakeInput, RecoverEmptiesWhatTheOldChannelLeft)
{
    Client client;
    client.toRunning();
    // The old channel died in the middle of a packet.
    client.input(Bytes{0x01, 0x08, 0x00});
    // Without emptying, the three old bytes would join the answer below into 01 08 00 01 0a. That
    // header announces length 0x010a, or 266, and the reconnect answer would vanish into a packet
    // that never completes.
    handshake_recover(client.hs);
    handshake_reconnect_magic(client.hs, kMagic, 4, 1, fromHex("aa").data(), 1);
    client.input(pkt(1, 10, 1));
    EXPECT_EQ(client.events.back(), "reconnect_accepted");
}

TEST(HandshakeInput, FreeFromInsideACallbackWaitsForTheInputToEnd)
{
    Client client;
    client.toRunning();
    // The hook clears hs as well, since the recorder's destructor frees whatever hs still points
    // to and would free this object a second time.
    client.onSendHook = [](HandshakeRecorder& r) {
        handshake_free(r.hs);
        r.hs = nullptr;
    };
    // The heartbeat request's reply frees the object; the second request is not read.
    handshake* hs = client.hs;
    // Two requests of 5 bytes each. The library puts the release off until this call is finishing,
    // so the object stays usable while the callback returns into it. One recorded packet shows
    // that the second request got no reply.
    EXPECT_EQ(handshake_input(hs, cat({pkt(1, 7, 1), pkt(1, 7, 2)}).data(), 10), 0);
    EXPECT_EQ(client.sent.size(), 1u);
    EXPECT_TRUE(client.logged("asyn free"));
}

// The responder of the library answers the client of the library.
struct Pair {
    Client client;
    // Constructed after client, so the shared log pointer aims here. Lines from both sides land in
    // relay.logs, and tests on a Pair have to search there.
    HandshakeRecorder relay;

    explicit Pair(uint32_t authType = 3) : client(authType) { relay.create(); }
    // Moves everything each side sent to the other until both are quiet.
    void exchange()
    {
        // The limit keeps the test from hanging should the two sides go on answering each other.
        // Replies made during a round collect in the emptied sent vectors and are delivered in the
        // next one.
        for (int round = 0; round < 10; ++round) {
            std::vector<Bytes> toRelay = std::move(client.sent);
            std::vector<Bytes> toClient = std::move(relay.sent);
            client.sent.clear();
            relay.sent.clear();
            if (toRelay.empty() && toClient.empty()) {
                return;
            }
            for (Bytes& bytes : toRelay) {
                // Only the opening packets carry the magic. The size test comes first because
                // std::equal would otherwise read past the end of a shorter packet.
                if (bytes.size() >= 4 && std::equal(kMagic, kMagic + 4, bytes.begin())) {
                    bytes.erase(bytes.begin(), bytes.begin() + 4);
                }
                relay.input(bytes);
            }
            for (const Bytes& bytes : toClient) {
                client.input(bytes);
            }
        }
    }
};

TEST(HandshakeResponder, AcksARequestWithItsOptionsAndAddedPorts)
{
    Pair pair;
    handshake_ctx_add_udp_port(pair.relay.ctx, 4001);
    handshake_ctx_add_tcp_port(pair.relay.ctx, 3001);
    handshake_ctx_add_tcp_port(pair.relay.ctx, 3002);
    handshake_reset(pair.relay.hs, pair.relay.ctx, &pair.relay); // ports are chosen at reset
    handshake_set_game_area(pair.client.hs, "area");
    handshake_set_mtu(pair.client.hs, 1000);
    ASSERT_EQ(handshake_configure_magic(pair.client.hs, kMagic, 4), 0);
    pair.exchange();
    // By now the ack has gone over and the client's PAP request has come back. The responder does
    // not settle that request by itself, so both sides stay in HS_AUTHENTICATE.
    EXPECT_EQ(handshake_get_state(pair.relay.hs), HS_AUTHENTICATE);
    EXPECT_STREQ(handshake_get_game_area(pair.relay.hs), "area");
    EXPECT_EQ(handshake_get_mtu(pair.relay.hs), 1000);
    EXPECT_EQ(handshake_get_udp_data_port(pair.relay.hs), 4001);
    // The client took the ack: data ports, the port list, then sent its PAP request.
    EXPECT_EQ(pair.client.dataUdp, 4001);
    EXPECT_EQ(pair.client.tcpPorts, (std::vector<uint16_t>{3001, 3002}));
    EXPECT_EQ(pair.client.state(), HS_AUTHENTICATE);
    EXPECT_TRUE(pair.relay.logged("(handshake) configure game_area: area, len: 4"));
    // The lengths are whole options: type, length and count make 3, plus 2 per port, so two ports
    // give 7 and one gives 5. An empty list is not packed at all, hence 0.
    EXPECT_TRUE(pair.relay.logged("(handshake) pack tcp port datalen 7 byte"));
    EXPECT_TRUE(pair.relay.logged("(handshake) pack udp port datalen 5 byte"));
    EXPECT_TRUE(pair.relay.logged("(handshake) pack faketcp port datalen 0 byte"));
}

// A version it does not take is answered with code 3, an authentication type with code 4. The
// reply repeats just the refused option, from which the client works out its error code.
TEST(HandshakeResponder, RefusesAVersionOrAnAuthenticationTypeItDoesNotTake)
{
    struct Case {
        const char* name;
        const char* options;
        uint8_t code;
        const char* refused;
    } cases[] = {
        {"Version13", "02 05 01 03 00 03 03 03", 3, "02 05 01 03 00"},
        {"Eap", "02 05 01 02 21 03 03 05", 4, "03 03 05"},
        {"Unknown", "02 05 01 02 21 03 03 09", 4, "03 03 09"},
    };
    for (const Case& c : cases) {
        HandshakeRecorder relay;
        relay.create();
        relay.input(pkt(1, 1, 0, c.options));
        EXPECT_EQ(toHex(relay.lastSent()), toHex(pkt(1, c.code, 0, c.refused))) << c.name;
        EXPECT_EQ(handshake_get_state(relay.hs), HS_RUNNING) << c.name;
    }
}

// The exchange takes three steps: the request, then the ack with the challenge, then the client's
// response. The log line shows that the response arrived; the responder stays in HS_AUTHENTICATE,
// as no result is sent.
TEST(HandshakeResponder, ChapAckIsFollowedByAChallengeTheClientAnswers)
{
    Pair pair(4);
    handshake_configure_magic(pair.client.hs, kMagic, 4);
    pair.exchange();
    EXPECT_EQ(handshake_get_state(pair.relay.hs), HS_AUTHENTICATE);
    EXPECT_TRUE(pair.relay.logged("(handshake) recv chap packet."));
}

// The recorder accepts 0x01020304 and refuses other identifiers. Both sides record the same event
// name, the responder from its own check and the client from the answer it receives, so comparing
// the two covers the whole way there and back.
TEST(HandshakeResponder, ReconnectCheckDecidesAckOrNak)
{
    struct Case {
        uint32_t id;
        const char* event;
        uint8_t code;
    } cases[] = {{0x01020304, "reconnect_accepted", 10}, {0x05060708, "reconnect_refused", 11}};
    for (const Case& c : cases) {
        Pair pair;
        handshake_reconnect_magic(pair.client.hs, kMagic, 4, c.id, fromHex("aa bb").data(), 2);
        pair.exchange();
        EXPECT_EQ(pair.relay.checkedTokenId, c.id);
        EXPECT_EQ(toHex(pair.relay.checkedToken), "aa bb");
        EXPECT_EQ(pair.relay.events.back(), c.event);
        EXPECT_EQ(pair.client.events.back(), c.event);
    }
}

} // namespace
