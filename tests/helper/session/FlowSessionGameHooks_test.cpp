// The flow session's game hooks end to end: a flow's traffic, matched by the latency-traffic
// rules, makes the delay detection manager switch area or take up a game server; and the game
// detection a session starts for a server measures it over a child flow (here an output that
// carries its echoes to a real UDP echo on loopback) and raises "GAME_DELAY_INFO".
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <regex>

#include <boost/asio/ip/udp.hpp>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "helper/dispatcher/DispatcherTestSupport.h"
#include "helper/session/FlowSessionPeers.h"
#include "network/GameDetection.h"
#include "ping/PingTrafficMatcher.h"
#include "ping/report/DelayDetectionManager.h"
#include "support/EchoServers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;
using kvproxy::FlowSession;
using kvproxy::Singleton;
using namespace std::chrono_literals;

// Two paths from a flow session to the game code are checked. In the first, bytes sent through a
// FlowSession count against the traffic rules, and reaching a threshold shows as a new area or
// server address in DelayDetectionManager. In the second, startGameDetection opens a child flow
// whose output sends real probes over loopback, and the report comes back through the EventUpLoad
// callback into `events`. Rules, configuration and manager are process-wide singletons, so the
// fixture resets them around its tests, and the rules have to be loaded before traffic is sent.
constexpr uint32_t kServer = 0x0A000002;   // 10.0.0.2
constexpr uint32_t kOther = 0x0A000003;    // 10.0.0.3
constexpr uint32_t kLoopback = 0x7F000001; // 127.0.0.1

// The contents do not matter to the rules used here, which look at protocol, port and byte count;
// the size set on the buffer is what a flow is charged with.
kvproxy::BufferPtr bytes(size_t n)
{
    kvproxy::BufferPtr buffer = Singleton<kvproxy::BufferManager>::instance()->allocateSized(static_cast<uint32_t>(n));
    std::memset(buffer->data(), 0x5A, n);
    buffer->setSize(static_cast<uint32_t>(n));
    return buffer;
}

class GameHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<kvproxy::ClientConfigure>::resetInstance();
        // This is the area the manager reports until a flow moves it, so "tunnel" in the tests
        // below means that nothing was reported.
        Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig().m_selectZoneFlag = "tunnel";
        Singleton<kvproxy::PingTrafficMatcher>::resetInstance();
        Singleton<kvproxy::DelayDetectionManager>::resetInstance();
        // The callback captures the fixture, so TearDown has to clear it before the fixture is
        // destroyed; an event raised later would write into a dead object.
        Singleton<kvproxy::EventUpLoad>::instance()->setCallbacks(
            [this](uint32_t, const std::string& name, const std::string& message) {
                events.push_back(name + "|" + message);
            },
            nullptr);
    }
    void TearDown() override
    {
        Singleton<kvproxy::EventUpLoad>::instance()->clearCallbacks();
        Singleton<kvproxy::PingTrafficMatcher>::resetInstance();
        Singleton<kvproxy::DelayDetectionManager>::resetInstance();
        Singleton<kvproxy::ClientConfigure>::resetInstance();
    }

    // Delay detection on and running in the configured zone "tunnel"; UDP flows to port 27015
    // count once 1,000 bytes went one way.
    void detectionRunning(const char* rules = R"({"enable": true, "rules": [{"threshold": 1000,
        "matchs": [{"header": {"protocol": "udp", "destPort": ["27015"]}}]}]})")
    {
        rapidjson::Document document = dispatcher::test::parseJson(rules);
        // A failed ASSERT leaves this helper only, and the calling test runs on with detection not
        // started.
        ASSERT_TRUE(Singleton<kvproxy::PingTrafficMatcher>::instance()->init(document));
        kvproxy::DelayDetectionManager* manager = Singleton<kvproxy::DelayDetectionManager>::instance();
        ASSERT_TRUE(manager->initConfig(R"({"delay_detection": {"enable": true}})"));
        manager->run();
    }

    // Replaces the fixture's `output` with the new flow's, so after a second call the member no
    // longer names the first flow's output. `input` is shared by the flows of a test.
    std::shared_ptr<FlowSession> flowTo(uint32_t address, const std::string& area, uint16_t port = 27015)
    {
        output = std::make_shared<TakingOutput>(EndPointAdapter(address, port, 17, area, 0, 0));
        auto session = std::make_shared<FlowSession>(io, input, output);
        session->bind();
        return session;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<ClientSide> input = std::make_shared<ClientSide>();
    std::shared_ptr<TakingOutput> output;
    std::vector<std::string> events;
};

TEST_F(GameHooksTest, AGameFlowInAnotherAreaSwitchesTheAreaAndANewServerIsTakenUp)
{
    detectionRunning();
    kvproxy::DelayDetectionManager* manager = Singleton<kvproxy::DelayDetectionManager>::instance();
    auto hk = flowTo(kServer, "hk");
    auto remote = std::make_shared<EndPointAdapter>(kServer, 27015, 17, "hk", 0, 0);
    hk->sendToOutput(bytes(600), remote);
    EXPECT_EQ(manager->currentArea(), "tunnel") << "below the rule's threshold nothing is reported";
    // 600 + 400 reaches exactly 1000, so the threshold is inclusive and the count carries over
    // from one datagram to the next. The report is made within the call, as the loop is not run
    // here.
    hk->sendToOutput(bytes(400), remote);
    EXPECT_EQ(manager->currentArea(), "hk");
    EXPECT_EQ(manager->gameServerAddress(), "10.0.0.2");
    EXPECT_EQ(manager->detectionIndex(), 1u);

    // Downstream data from another server of the same area: a new game server.
    auto other = flowTo(kOther, "hk");
    // A single downstream datagram of 1000 bytes is enough by itself, which shows that the
    // direction towards the client is counted too.
    other->sendToInput(bytes(1000), std::make_shared<EndPointAdapter>(kOther, 27015, 17, "hk", 0, 0), "");
    EXPECT_EQ(manager->gameServerAddress(), "10.0.0.3");
    // The index stays at 1: a new server in the same area changes the address but does not count
    // as another switch.
    EXPECT_EQ(manager->detectionIndex(), 1u);
}

struct QuietCase {
    const char* name;
    uint16_t port;    // the flow's (and remote's) port
    const char* area; // the flow's divert type
    uint32_t address;
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class GameHooksQuiet : public GameHooksTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(GameHooksQuiet, FlowsTheHooksMustNotReport)
{
    const QuietCase& c = GetParam();
    // The rule names no port and asks for 10 bytes, so the 100 sent below would satisfy it for
    // each case. What keeps the flow quiet must then be the hook's own exclusions and not a rule
    // that fails to match.
    detectionRunning(R"({"enable": true, "rules": [{"threshold": 10, "matchs": [{"header": {"protocol": "udp"}}]}]})");
    auto session = flowTo(c.address, c.area, c.port);
    session->sendToOutput(bytes(100), std::make_shared<EndPointAdapter>(c.address, c.port, 17, c.area, 0, 0));
    EXPECT_EQ(Singleton<kvproxy::DelayDetectionManager>::instance()->currentArea(), "tunnel");
    EXPECT_TRUE(Singleton<kvproxy::DelayDetectionManager>::instance()->gameServerAddress().empty());
}

// Each case differs from a reportable flow in one point: port 53, divert type "local", a loopback
// address, or 10.10.10.1. The rest stays at the values that do switch the area in the test above.
INSTANTIATE_TEST_SUITE_P(GameHooks, GameHooksQuiet,
                         ::testing::Values(QuietCase{"dns", 53, "hk", kServer},
                                           QuietCase{"local", 27015, "local", kServer},
                                           QuietCase{"loopback", 27015, "hk", kLoopback},
                                           QuietCase{"engineAddress", 27015, "hk", 0x0A0A0A01}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) { return info.param.name; });

TEST_F(GameHooksTest, ABrokenRuleDocumentStopsTheReports)
{
    detectionRunning();
    rapidjson::Document broken = dispatcher::test::parseJson(R"({"enable": true, "rules": 1})");
    // The good rules were loaded just before, so a failed init must drop them as well: 5000 bytes
    // would otherwise pass the old threshold of 1000 and switch the area to "hk".
    EXPECT_FALSE(Singleton<kvproxy::PingTrafficMatcher>::instance()->init(broken));
    auto hk = flowTo(kServer, "hk");
    hk->sendToOutput(bytes(5000), std::make_shared<EndPointAdapter>(kServer, 27015, 17, "hk", 0, 0));
    EXPECT_EQ(Singleton<kvproxy::DelayDetectionManager>::instance()->currentArea(), "tunnel");
}

// An output toward the game server that carries the detection's echo requests over UDP to an
// echo on loopback and hands every datagram that comes back to its session. `skip` names probes
// (by their order) it swallows, as a path that loses them would.
class LoopbackEchoOutput : public TakingOutput {
public:
    LoopbackEchoOutput(boost::asio::io_context& io, const EndPointAdapter& endpoint, uint16_t echoPort,
                       std::vector<int> skip)
        : TakingOutput(endpoint), m_socket(io), m_skip(std::move(skip))
    {
        // Connecting a UDP socket fixes its peer, so send and async_receive need no address and
        // datagrams from other senders are not delivered.
        m_socket.connect({boost::asio::ip::address_v4::loopback(), echoPort});
    }
    // Has to be called once after construction; without it the probes go out but no echo is ever
    // handed to the session.
    void startReading() { read(); }

    size_t sendMsg(const kvproxy::BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        // Counted before the lookup, so probes are numbered from 1 and a skip list of {3} swallows
        // the third.
        ++sends;
        if (std::find(m_skip.begin(), m_skip.end(), sends) == m_skip.end()) {
            m_socket.send(boost::asio::buffer(buffer->data(), buffer->size()));
        }
        // A swallowed probe is reported as fully sent, so the session sees a loss on the path and
        // not a failed send.
        return buffer->size();
    }
    void close() override
    {
        ++closes;
        boost::system::error_code ignored;
        // Closing aborts the pending receive; its handler then gets an error and returns without
        // reading again, which ends the loop.
        m_socket.close(ignored);
    }

private:
    // One receive is pending at a time because all of them share m_datagram. The next is started
    // only after the bytes have been copied into a buffer of their own, or a new datagram could
    // overwrite them.
    void read()
    {
        m_socket.async_receive(
            boost::asio::buffer(m_datagram), [this](const boost::system::error_code& error, size_t n) {
                if (error) {
                    return;
                }
                // The session is held weakly here, so a reply that comes after it is gone is
                // dropped while reading goes on.
                if (auto session = m_session.lock()) {
                    kvproxy::BufferPtr reply =
                        Singleton<kvproxy::BufferManager>::instance()->allocateSized(static_cast<uint32_t>(n));
                    std::memcpy(reply->data(), m_datagram.data(), n);
                    reply->setSize(static_cast<uint32_t>(n));
                    // The source given is the game server's endpoint and not the echo's real port,
                    // so the session sees the answer as coming from the server it probes.
                    session->sendToInput(reply, std::make_shared<EndPointAdapter>(m_endpoint), "");
                }
                read();
            });
    }

    boost::asio::ip::udp::socket m_socket;
    std::array<uint8_t, 2048> m_datagram{};
    std::vector<int> m_skip;
};

class GameDetectionTest : public GameHooksTest {
protected:
    // Starts a detection for the game server 127.0.0.1:27015 from a flow of area "hk" and runs the
    // loop until its report is raised (or `limit` passed).
    void detect(std::vector<int> skip, std::chrono::milliseconds limit)
    {
        auto parent = flowTo(kLoopback, "hk");
        // `skip` is captured by value because the session keeps the callback and calls it when the
        // detection needs its output.
        parent->setCreateOutputCallback([this, skip](const std::shared_ptr<EndPointAdapter>& endpoint) {
            detectionOutput = std::make_shared<LoopbackEchoOutput>(*io, *endpoint, echo.port(), skip);
            detectionOutput->startReading();
            outputEndpoints.push_back(endpoint->addressPortText() + "/" +
                                      std::to_string(endpoint->transportProtocol()));
            return detectionOutput;
        });
        auto server = std::make_shared<EndPointAdapter>(kLoopback, 27015, 17, "hk", 0, 0);
        // This name comes back as "gameName" in the report.
        server->m_processName = "game";
        parent->startGameDetection(server);
        parent->startGameDetection(server); // once per address
        EXPECT_EQ(parent->childSessionCount(), 1u);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Runs the loop in short slices so that the wait ends soon after the report. If the limit
        // passes first, `events` stays empty and the caller's check on its size fails.
        while (events.empty() && std::chrono::steady_clock::now() < deadline) {
            io->run_for(20ms);
        }
        // The child flow is closed through its parent; a count of exactly one close below also
        // rules out a second close of the same output.
        parent->close();
        EXPECT_EQ(parent->childSessionCount(), 0u);
        EXPECT_EQ(detectionOutput->closes, 1) << "closing the flow closes the detection's flow";
    }

    UdpEchoServer echo;
    std::shared_ptr<LoopbackEchoOutput> detectionOutput;
    std::vector<std::string> outputEndpoints;
};

TEST_F(GameDetectionTest, AServerThatAnswersEveryProbeIsReportedWithoutLoss)
{
    detect({}, kLoadedWait);
    ASSERT_EQ(events.size(), 1u);
    // The whole message is matched, so the order of the keys and the one decimal of "lost" are
    // part of the check; just the delay may vary.
    EXPECT_TRUE(std::regex_match(
        events[0],
        std::regex(
            R"(GAME_DELAY_INFO\|\{"lost":0\.0,"delay":[0-9]+,"port":27015,"address":"127\.0\.0\.1","gameName":"game"\})")))
        << events[0];
    // The detection's output was asked for the server as an ICMP flow.
    EXPECT_EQ(outputEndpoints, std::vector<std::string>{"127.0.0.1:27015/1"});
    EXPECT_GE(detectionOutput->sends, 10);
}

TEST_F(GameDetectionTest, ALostProbeWaitsOneSecondAndCountsAsLoss)
{
    const auto start = std::chrono::steady_clock::now();
    // One probe lost out of ten gives 10.0, so "lost" is a percentage.
    detect({3}, kLoadedWait);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(R"("lost":10.0)"), std::string::npos) << events[0];
    // The clock covers the whole detection, and 900 ms leaves some slack below the one-second
    // time-out. Without that wait a loopback run could finish far sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "the next probe waits for the lost one's time-out";
}

TEST_F(GameDetectionTest, WithoutAnOutputNothingStartsAndALaterCallTriesAgain)
{
    LogCapture log;
    auto parent = flowTo(kLoopback, "hk");
    auto server = std::make_shared<EndPointAdapter>(kLoopback, 27015, 17, "hk", 0, 0);
    parent->startGameDetection(server);
    EXPECT_EQ(parent->childSessionCount(), 0u);
    EXPECT_TRUE(log.contains("create 127.0.0.1 game detection failed."));
    parent->setCreateOutputCallback(
        [](const std::shared_ptr<EndPointAdapter>& endpoint) { return std::make_shared<TakingOutput>(*endpoint); });
    // The address was already tried above, yet this call starts a detection: the once-per-address
    // rule applies to a detection that got its output, not to a failed attempt.
    parent->startGameDetection(server);
    EXPECT_EQ(parent->childSessionCount(), 1u);
    parent->close();
}

// The echo request as it goes on the wire: the checksum makes the one's-complement sum of the
// whole message 0xFFFF (RFC 1071), odd lengths included.
TEST(GameDetectionProbe, EchoRequestsCarryAValidChecksum)
{
    for (const char* text : {"", "1", "12", "1734150000123", "17341500001234"}) {
        const std::string payload = text;
        // The identifier 0xBEEF must appear high byte first in bytes 4 and 5, and the low sequence
        // byte is 1.
        const std::string packet = kvproxy::GameDetection::echoRequest(payload, 0xBEEF);
        ASSERT_EQ(packet.size(), 8 + payload.size());
        EXPECT_EQ(static_cast<uint8_t>(packet[0]), 8);
        EXPECT_EQ(static_cast<uint8_t>(packet[4]), 0xBE);
        EXPECT_EQ(static_cast<uint8_t>(packet[5]), 0xEF);
        EXPECT_EQ(static_cast<uint8_t>(packet[7]), 1);
        EXPECT_EQ(packet.substr(8), payload);
        uint32_t sum = 0;
        for (size_t i = 0; i < packet.size(); i += 2) {
            const uint32_t high = static_cast<uint8_t>(packet[i]);
            // An odd last byte is the high half of a word padded with zero. For payload "1" the
            // words 0x0800, 0xBEEF, 0x0001 and 0x3100 add up to 0xF7F0 when bytes 1 and 6 are
            // zero, so the checksum is 0x080F and the total 0xFFFF.
            const uint32_t low = i + 1 < packet.size() ? static_cast<uint8_t>(packet[i + 1]) : 0;
            sum += (high << 8) | low;
        }
        // Carries above 16 bits are added back in, as one's-complement addition requires; 0x1FFFE,
        // for example, folds to 0xFFFF.
        while (sum > 0xFFFF) {
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        EXPECT_EQ(sum, 0xFFFFu) << "payload " << payload;
    }
}

} // namespace
} // namespace kvtest
