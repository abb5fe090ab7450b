// The listener flow session's data-traffic trigger, with recording transports and the settings read
// from a custom profile's "dataTrafficMatching" section as the start document carries them: once a
// flow of a listed game and protocol has received more than its game's packets and bytes, the next
// upstream send starts the game detection toward the remote (an ICMP flow asked of the session's
// create-output callback), once per address; below the thresholds, for another protocol, another
// game or a remote that does not go through the tunnel, nothing starts.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ClientConfigure.h"
#include "helper/session/FlowSessionPeers.h"
#include "helper/session/RecordingSession.h"
#include "nfs/NfsSession.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;
using kvproxy::NfsSession;

// The most significant byte is the first octet: 0xC6 is 198, 0x33 is 51, 0x64 is 100. The trigger
// test expects this address back as text from the create-output callback.
constexpr uint32_t kServer = 0xC6336407; // 198.51.100.7

// The profile section as the start document carries it.
std::string profile(uint32_t packets, uint32_t bytes, const std::string& protocols, const std::string& games)
{
    // Both lists are pasted unquoted into JSON arrays, so each game must bring its own quotes and
    // protocols are bare numbers: "17, 6" becomes [17, 6].
    return R"({"customProfile": {"kvproxy_config": {"dataTrafficMatching": {"dataTrafficNum": )" +
           std::to_string(packets) + R"(, "dataTrafficSize": )" + std::to_string(bytes) + R"(, "protocol": [)" +
           protocols + R"(], "gameName": [)" + games + "]}}}}";
}

// One flow and one upstream send after its received packets; the name is printed when an
// expectation of the row fails.
struct TriggerCase {
    const char* name;
    std::string settings;
    uint8_t protocol;       // of the flow's output
    std::string gameName;   // of the flow's output endpoint
    std::string remoteType; // divert type of the remote given with the data; "" for none
    uint32_t received;      // packets received before the send, 10 bytes each
    bool starts;
};

// The client configuration is a process-wide singleton, so it is reset on both sides of each test;
// a profile loaded by one test would otherwise still be there for the next.
class NfsSessionTest : public ::testing::Test {
protected:
    void SetUp() override { kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance(); }
    void TearDown() override { kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance(); }

    // Loads the profile before the session exists, so the settings are in place whenever the
    // session reads them. Each call replaces the fixture's output, while the input is whatever the
    // fixture holds at that moment.
    std::shared_ptr<NfsSession> make(const std::string& settings, uint8_t protocol, const std::string& gameName,
                                     bool withCallback = true)
    {
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->loadJsonProfile(settings, 0);
        EndPointAdapter endpoint(kServer, 27015, protocol, "tunnel", 0, 0);
        // The game's name travels on the output's endpoint, so it is set before the output is made
        // from that endpoint.
        endpoint.m_processName = gameName;
        output = std::make_shared<TakingOutput>(endpoint);
        auto session = std::make_shared<NfsSession>(io, input, output);
        session->bind();
        if (withCallback) {
            // Records the endpoint as address:port/protocol, which lets a test tell an ICMP
            // request (protocol 1) from the flow's own UDP or TCP, and hands back a new output
            // separate from the fixture's.
            session->setCreateOutputCallback([this](const std::shared_ptr<EndPointAdapter>& remote) {
                asked.push_back(remote->addressPortText() + "/" + std::to_string(remote->transportProtocol()));
                return std::make_shared<TakingOutput>(*remote);
            });
        }
        return session;
    }
    // Packets and bytes grow together, 10 bytes a packet: 11 calls make 110 bytes. The
    // byte-threshold rows rely on this ratio.
    static void receive(NfsSession& session, uint32_t packets)
    {
        for (uint32_t i = 0; i < packets; ++i) {
            session.sendToInput(bufferOf(std::vector<uint8_t>(10, 0x11)), nullptr, "");
        }
    }

    // No test here runs this loop, so the expectations cover only what the calls do before they
    // return.
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<ClientSide> input = std::make_shared<ClientSide>();
    std::shared_ptr<TakingOutput> output;
    // The endpoints the session asked outputs for: the game detection's flows.
    std::vector<std::string> asked;
};

TEST_F(NfsSessionTest, TheTriggerStartsTheDetectionOnlyPastTheGamesThresholds)
{
    // A byte count of 0 leaves that threshold unset. The profile spells the game "Game.exe" while
    // most rows use "game.exe", so those that start also depend on the comparison ignoring case.
    const std::string packets10 = profile(10, 0, "17, 6", R"("Game.exe", "other")");
    // Rows sit on either side of a limit. With 3 packets and 200 bytes both set, 5 received
    // packets pass the first but bring only 50 bytes, so nothing starts; 21 packets bring 210
    // bytes and pass both.
    const std::vector<TriggerCase> cases = {
        {"10 packets is not past 10", packets10, 17, "game.exe", "tunnel", 10, false},
        {"11 packets is past 10", packets10, 17, "game.exe", "tunnel", 11, true},
        {"the game's name in another case", packets10, 17, "GAME.EXE", "tunnel", 11, true},
        {"another listed game", packets10, 17, "other", "tunnel", 11, true},
        {"a game the settings do not list", packets10, 17, "unlisted", "tunnel", 50, false},
        {"both counts 0", profile(0, 0, "17", R"("game.exe")"), 17, "game.exe", "tunnel", 50, false},
        {"a protocol the settings do not list", profile(10, 0, "6", R"("game.exe")"), 17, "game.exe", "tunnel", 50,
         false},
        {"no settings at all", "{}", 17, "game.exe", "tunnel", 50, false},
        {"bytes only: 100 bytes is not past 100", profile(0, 100, "17", R"("game.exe")"), 17, "game.exe", "tunnel", 10,
         false},
        {"bytes only: 110 bytes is past 100", profile(0, 100, "17", R"("game.exe")"), 17, "game.exe", "tunnel", 11,
         true},
        {"both: the packets pass, the bytes do not", profile(3, 200, "17", R"("game.exe")"), 17, "game.exe", "tunnel",
         5, false},
        {"both: both pass", profile(3, 200, "17", R"("game.exe")"), 17, "game.exe", "tunnel", 21, true},
        {"a remote that stays local", packets10, 17, "game.exe", "local", 50, false},
        {"a remote on the cn2 line", packets10, 17, "game.exe", "cn2", 50, false},
        {"a remote on the cn2 download line", packets10, 17, "game.exe", "cn2_download", 50, false},
        {"a datagram flow without a remote", packets10, 17, "game.exe", "", 11, true},
        {"a TCP flow without a remote takes its output's destination", packets10, 6, "game.exe", "", 11, true},
    };
    for (const TriggerCase& c : cases) {
        // The framework calls this once per test, not per row. Without the extra call, the row
        // with empty settings could run on the profile of the row before it.
        SetUp();
        asked.clear();
        input = std::make_shared<ClientSide>();
        auto session = make(c.settings, c.protocol, c.gameName);
        receive(*session, c.received);
        // Stays null for the rows without a remote type; the session must then find the
        // detection's target by itself.
        std::shared_ptr<EndPointAdapter> remote;
        if (!c.remoteType.empty()) {
            remote = std::make_shared<EndPointAdapter>(kServer, 27015, c.protocol, c.remoteType, 0, 0);
        }
        // The return value is the payload's size whether or not the detection starts: the trigger
        // must not swallow or change the send that sets it off.
        EXPECT_EQ(session->sendToOutput(bufferOf({1, 2, 3}), remote), 3u) << c.name;
        if (c.starts) {
            // The request keeps the remote's address and port, and only the protocol changes, to 1
            // for ICMP.
            EXPECT_EQ(asked, std::vector<std::string>{"198.51.100.7:27015/1"}) << c.name;
            EXPECT_EQ(session->childSessionCount(), 1u) << c.name;
            // Later sends find the detection started.
            session->sendToOutput(bufferOf({4}), remote);
            EXPECT_EQ(asked.size(), 1u) << c.name;
        } else {
            EXPECT_TRUE(asked.empty()) << c.name;
            EXPECT_EQ(session->childSessionCount(), 0u) << c.name;
        }
        // A row that starts has sent twice, the other rows once. The detection's own output is
        // another object, so its traffic does not count here.
        EXPECT_EQ(output->sends, c.starts ? 2 : 1) << c.name << ": the data went on";
        session->close();
    }
}

// The session shows the limits of the profile's section for its own game, matched here although
// the case differs, and the protocol of its output.
TEST_F(NfsSessionTest, TheThresholdsAreTheFlowsGameAndTheProtocolItsOutputs)
{
    auto session = make(profile(7, 300, "17", R"("Game.exe")"), 17, "game.exe");
    EXPECT_EQ(session->packetThreshold(), 7u);
    EXPECT_EQ(session->byteThreshold(), 300u);
    EXPECT_EQ(session->protocol(), 17u);
    session->close();

    // With no output there is no game or protocol to look up, so the values are 0 although the
    // profile with 7 and 300 is still loaded.
    auto outputLess = std::make_shared<NfsSession>(io, input, nullptr);
    EXPECT_EQ(outputLess->packetThreshold(), 0u);
    EXPECT_EQ(outputLess->protocol(), 0u);
}

// Five packets are past the limit of 1, so the trigger does fire and meets the missing callback.
// That must cost only the detection: a log line, no child session, and the 2 bytes still go out.
TEST_F(NfsSessionTest, WithoutACreateOutputCallbackTheDataStillFlows)
{
    // Made before the session so that its whole life is captured.
    LogCapture log;
    auto session = make(profile(1, 0, "17", R"("game.exe")"), 17, "game.exe", false);
    receive(*session, 5);
    EXPECT_EQ(session->sendToOutput(bufferOf({1, 2}), nullptr), 2u);
    EXPECT_EQ(session->childSessionCount(), 0u);
    EXPECT_EQ(output->sends, 1);
    EXPECT_TRUE(log.contains("createOutputCallback is nullptr, can not create delay detection session")) << log.text();
    session->close();
}

// A threshold of 0 is unset, and with both unset nothing passes. The comparison is strict: 10
// packets do not pass 10, 11 do. Even beside an unset threshold the other count must be above 0,
// so 11 packets with 0 bytes fail. The largest 32-bit threshold can never be exceeded, which the
// last row pins.
TEST(DataTrafficThresholds, EachSetThresholdMustBeExceeded)
{
    struct Case {
        uint32_t packetThreshold, byteThreshold, packets, bytes;
        bool passed;
    };
    const Case cases[] = {
        {0, 0, 1000, 100000, false},
        {10, 0, 10, 500, false},
        {10, 0, 11, 500, true},
        {10, 0, 11, 0, false},
        {0, 50, 1, 50, false},
        {0, 50, 1, 51, true},
        {0, 50, 0, 51, false},
        {2, 50, 3, 51, true},
        {2, 50, 2, 51, false},
        {2, 50, 3, 50, false},
        {0xFFFFFFFF, 0, 0xFFFFFFFF, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvproxy::dataTrafficPassed(c.packetThreshold, c.byteThreshold, c.packets, c.bytes), c.passed)
            << c.packetThreshold << "/" << c.byteThreshold << " " << c.packets << "/" << c.bytes;
    }
}

} // namespace
} // namespace kvtest
