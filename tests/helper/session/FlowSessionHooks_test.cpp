// The flow session's inspection and game hooks, driven through its public entries: upstream
// datagrams through inspectUdpUpload (deep check: dropped, echoed after a delay, answered by the
// periodic cod-area reply; protocol filter: a BitTorrent remote re-routed to its out tag) and
// downstream payloads through sendToInput (game-start event, game-session mark, close-match rule
// with its 4 s timer).
#include <gtest/gtest.h>

#include <chrono>

#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "dispatcher/DeepCheckDispatcher.h"
#include "helper/dispatcher/DispatcherTestSupport.h"
#include "helper/session/FlowSessionPeers.h"
#include "helper/session/RecordingSession.h"
#include "protocol/ProtocolFilter.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;
using kvproxy::FlowSession;
using namespace std::chrono_literals;

// A FlowSession is placed between a recording client side and a recording output, and each test
// looks at which of the two received what. Upstream datagrams enter through inspectUdpUpload and
// end as a send on an output or as an answer on `input`; downstream ones enter through sendToInput
// and may raise events or end the session. Delayed answers, timers and posted cancels need the
// io_context to run, so tests pump it before they look. Configuration, protocol filter and event
// callbacks are shared singletons, set before the session they concern is made.
constexpr uint32_t kServer = 0x0A000002; // 10.0.0.2

// The default protocol 17 is UDP. The address and port given here are also what a local answer
// must appear to come from.
std::shared_ptr<EndPointAdapter> remoteAt(uint32_t address, uint16_t port, uint8_t protocol = 17)
{
    return std::make_shared<EndPointAdapter>(address, port, protocol, "tunnel", 0, 0);
}

class FlowSessionHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Game ports and match rules set by an earlier test live in this singleton, so they are
        // dropped before a new session can pick them up.
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
        kvproxy::Singleton<kvproxy::ProtocolFilter>::instance()->clear();
        kvproxy::Singleton<kvproxy::EventUpLoad>::instance()->setCallbacks(
            [this](uint32_t, const std::string& name, const std::string& message) {
                events.push_back(name + "|" + message);
            },
            nullptr);
    }
    void TearDown() override
    {
        // The callback holds the fixture's address and must go before the fixture does.
        kvproxy::Singleton<kvproxy::EventUpLoad>::instance()->clearCallbacks();
        kvproxy::Singleton<kvproxy::ProtocolFilter>::instance()->clear();
    }

    // The port decides whether the session gets game rules, so tests that need them fill in
    // m_destPorts first. `output` is replaced on each call and afterwards names the newest
    // session's output.
    std::shared_ptr<FlowSession> make(uint16_t port = 3000)
    {
        EndPointAdapter endpoint(kServer, port, 17, "tunnel", 0, 0);
        output = std::make_shared<TakingOutput>(endpoint);
        auto session = std::make_shared<FlowSession>(io, input, output);
        session->bind();
        return session;
    }
    // Attach the dispatcher before the first datagram; without one a datagram has no deep-check
    // rule to match.
    void withDeepCheck(const std::shared_ptr<FlowSession>& session, const std::string& setting)
    {
        rapidjson::Document document = dispatcher::test::parseJson(setting);
        session->setDeepCheckDispatcher(std::make_shared<dispatcher::DeepCheckDispatcher>(document));
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<ClientSide> input = std::make_shared<ClientSide>();
    std::shared_ptr<TakingOutput> output;
    std::vector<std::string> events;
};

// An 18-byte cod-area request of type 0 (byte 17).
std::vector<uint8_t> codRequest(uint8_t type)
{
    std::vector<uint8_t> request(18, 0);
    // Bytes 1 to 12 get the values 1 to 12; the others stay zero, apart from the type in byte 17.
    for (size_t i = 1; i <= 12; ++i) {
        request[i] = static_cast<uint8_t>(i);
    }
    request[17] = type;
    return request;
}

struct DeepCheckCase {
    const char* name;
    const char* outbound; // the outbound every datagram starting 0xAB is given
    std::vector<uint8_t> datagram;
    uint16_t port;
    int expectedOutputSends;
    size_t expectedReplySize; // 0: no local answer
};

class DeepCheckOutcome : public FlowSessionHooksTest, public ::testing::WithParamInterface<DeepCheckCase> {};

TEST_P(DeepCheckOutcome, DecidesWhetherTheDatagramGoesOutOrIsAnsweredHere)
{
    const DeepCheckCase& c = GetParam();
    LogCapture log;
    auto session = make();
    // Content "0:ab" means the byte 0xab at offset 0, and the rule leads to tag "x", which each
    // case's outbound carries. The cases thus vary the handler and the datagram while the routing
    // stays the same.
    withDeepCheck(session, std::string(R"({"routing": {"rules": [{"outboundTag": "x", "packetContent": "0:ab"}]},
                                           "outbounds": [)") +
                               c.outbound + "]}");
    session->inspectUdpUpload(bufferOf(c.datagram), remoteAt(kServer, c.port));
    // That no answer comes can only be shown by letting time pass, while an expected answer ends
    // its wait as soon as it arrives; hence the two branches.
    if (c.expectedReplySize == 0) {
        io->run_for(200ms); // a reply that was not to come would have come by now
        EXPECT_EQ(output->sends, c.expectedOutputSends);
        EXPECT_TRUE(input->datagrams.empty());
        return;
    }
    ASSERT_TRUE(runUntil(*io, [&] { return !input->datagrams.empty(); }));
    EXPECT_EQ(output->sends, c.expectedOutputSends);
    ASSERT_EQ(input->datagrams.size(), 1u);
    EXPECT_EQ(input->datagrams[0].size(), c.expectedReplySize);
    // The client must see the answer come from the port it sent to, or it would not take it for
    // the server's.
    EXPECT_EQ(input->sources, std::vector<uint16_t>{c.port}); // answered as the remote
}

// Block gives neither a send nor an answer. Echo returns the datagram at its own length, 4 bytes
// for 4, and does not send it out, also with a delay of 0. noRuleMatches starts with 0xcd, so it
// passes the rule by and goes out once.
INSTANTIATE_TEST_SUITE_P(
    FlowSessionHooks, DeepCheckOutcome,
    ::testing::Values(DeepCheckCase{"block", R"({"tag": "x", "handler": "block"})", {0xab, 1, 2}, 3000, 0, 0},
                      // Port 53 skips the protocol filter, not the deep check.
                      DeepCheckCase{"blockDns", R"({"tag": "x", "handler": "block"})", {0xab, 1, 2}, 53, 0, 0},
                      DeepCheckCase{"echo",
                                    R"({"tag": "x", "handler": "response", "setting": {"type": "echo", "delay": 5}})",
                                    {0xab, 1, 2, 3},
                                    3000,
                                    0,
                                    4},
                      DeepCheckCase{"echoWithoutDelay",
                                    R"({"tag": "x", "handler": "response", "setting": {"type": "echo", "delay": 0}})",
                                    {0xab},
                                    3000,
                                    0,
                                    1},
                      DeepCheckCase{"noRuleMatches", R"({"tag": "x", "handler": "block"})", {0xcd, 1}, 3000, 1, 0}),
    [](const ::testing::TestParamInfo<DeepCheckCase>& info) { return info.param.name; });

TEST_F(FlowSessionHooksTest, OfSeveralEchoRequestsInsideOneDelayOnlyTheLastIsAnswered)
{
    auto session = make();
    withDeepCheck(session, R"({"routing": {"rules": [{"outboundTag": "e"}]},
        "outbounds": [{"tag": "e", "handler": "response", "setting": {"type": "echo", "delay": 40}}]})");
    // The loop is not run between the three calls, so they fall inside one delay of 40 ms. A later
    // request replaces the waiting one, and the single answer carries 3.
    for (uint8_t i = 1; i <= 3; ++i) {
        session->inspectUdpUpload(bufferOf({i}), remoteAt(kServer, 3000));
    }
    ASSERT_TRUE(runUntil(*io, [&] { return !input->datagrams.empty(); }));
    io->run_for(100ms); // the other two would come with it or soon after
    EXPECT_EQ(input->datagrams, (std::vector<std::vector<uint8_t>>{{3}}));
    EXPECT_EQ(output->sends, 0);
}

TEST_F(FlowSessionHooksTest, CodAreaRequestsAreAnsweredTogetherAtTheNextTickOfTheirPeriod)
{
    LogCapture log;
    auto session = make();
    withDeepCheck(session, R"({"routing": {"rules": [{"outboundTag": "c"}]},
        "outbounds": [{"tag": "c", "handler": "response", "setting": {"type": "codAreaEcho", "delay": 30}}]})");
    // Two requests from different ports and of different types wait for the same tick; each must
    // keep its own source port and get the reply of its own type, 27 bytes for type 0 and 29 for
    // type 1.
    session->inspectUdpUpload(bufferOf(codRequest(0)), remoteAt(kServer, 3074));
    session->inspectUdpUpload(bufferOf(codRequest(1)), remoteAt(kServer, 3075));
    EXPECT_TRUE(input->datagrams.empty()); // nothing before the period's tick
    ASSERT_TRUE(runUntil(*io, [&] { return input->datagrams.size() >= 2; }));
    // The wait ends at two or more, so the exact count is checked here to rule out a repeated
    // answer.
    ASSERT_EQ(input->datagrams.size(), 2u);
    EXPECT_EQ(input->datagrams[0].size(), 27u);
    EXPECT_EQ(input->datagrams[1].size(), 29u);
    EXPECT_EQ(input->datagrams[0][0], 0x29);
    EXPECT_EQ(input->sources, (std::vector<uint16_t>{3074, 3075}));
    EXPECT_EQ(output->sends, 0);
    EXPECT_TRUE(log.contains("cod response 10.0.0.2:3074, buffer:29"));

    // A request the reply cannot be built for goes out like any other datagram.
    session->inspectUdpUpload(bufferOf(codRequest(7)), remoteAt(kServer, 3074));
    EXPECT_TRUE(log.contains("cod area response new buffer error"));
    EXPECT_EQ(output->sends, 1);

    // Closing stops the period: nothing queued later is answered.
    session->close();
    // 100 ms spans three periods of 30 ms, so a tick that survived the close would have had time
    // to fire.
    io->run_for(100ms);
    EXPECT_EQ(input->datagrams.size(), 2u);
}

TEST_F(FlowSessionHooksTest, ABitTorrentRemoteIsReroutedToItsOutTagForTheRestOfTheFlow)
{
    // An empty document still leaves the ruler switched on, with the out tag "local" that the
    // callback sees below.
    kvproxy::Singleton<kvproxy::ProtocolFilter>::instance()->initBTRuler("{}");
    auto session = make();
    std::vector<std::string> created;
    auto local = std::make_shared<TakingOutput>(EndPointAdapter(kServer, 6881, 17, "local", 0, 0));
    session->setCreateOutputCallback([&](const std::shared_ptr<EndPointAdapter>& remote) {
        // Recording the divert type shows two things at once: which tag the remote was given and
        // how often an output was asked for.
        created.push_back(remote->divertType());
        return local;
    });
    // A bencoded get_peers query, which is recognised by its content, as nothing in the
    // configuration names this address or port.
    const std::string getPeers = "d1:ad2:id20:abcdefghij0123456789e1:q9:get_peers1:t2:aa1:y1:qe";
    const uint32_t peer = 0x0A000009;
    session->inspectUdpUpload(bufferOf(std::vector<uint8_t>(getPeers.begin(), getPeers.end())), remoteAt(peer, 6881));
    // Later datagrams to that address follow, whatever they carry, on any port.
    session->inspectUdpUpload(bufferOf({1, 2, 3}), remoteAt(peer, 6882));
    // Another address is judged by its own first datagram.
    session->inspectUdpUpload(bufferOf({4, 5, 6}), remoteAt(kServer, 3000));
    // One creation serves both datagrams to the peer, although the second goes to port 6882 and
    // carries nothing recognisable. The third, to another address, stays on the flow's own output,
    // hence two sends there and one here.
    EXPECT_EQ(created, std::vector<std::string>{"local"});
    EXPECT_EQ(local->sends, 2);
    EXPECT_EQ(output->sends, 1);
}

TEST_F(FlowSessionHooksTest, ADisabledOrUntaggedRulerReroutesNothing)
{
    kvproxy::ProtocolFilter* filter = kvproxy::Singleton<kvproxy::ProtocolFilter>::instance();
    const std::vector<uint8_t> connect = {0x00, 0x00, 0x04, 0x17, 0x27, 0x10, 0x19, 0x80, 0, 0, 0, 0, 1, 2, 3, 4};
    for (const char* divert : {R"({"divert": {"protocol": {"BT": {"enable": false}}}})",
                               R"({"divert": {"protocol": {"BT": {"outTag": ""}}}})"}) {
        // Clears what the previous round loaded, so that each setting is judged alone.
        filter->clear();
        filter->initBTRuler(divert);
        // A new session per round brings a new output, so the send count starts from zero and one
        // send is expected each time.
        auto session = make();
        int created = 0;
        session->setCreateOutputCallback([&](const std::shared_ptr<EndPointAdapter>&) {
            ++created;
            return output;
        });
        session->inspectUdpUpload(bufferOf(connect), remoteAt(0x0A000009, 6969));
        // A reroute would have to ask the callback for an output, so a count of zero proves that
        // none was tried, while the one send shows that the datagram still went out.
        EXPECT_EQ(created, 0) << divert;
        EXPECT_EQ(output->sends, 1) << divert;
    }
}

TEST_F(FlowSessionHooksTest, GameStartEventIsRaisedForEveryMatchingPayloadOfAGamePort)
{
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    // Port and rule are set before the session is made, and the session's own port has to be in
    // this list for the rule to apply.
    config->m_destPorts = {3000};
    config->m_gameStartMatchRule = "c0ffee";
    auto session = make(3000);
    for (const std::vector<uint8_t>& payload :
         std::vector<std::vector<uint8_t>>{{0xc0, 0xff, 0xee}, {0x00}, {1, 0xc0, 0xff, 0xee}}) {
        // The rule is hex text searched for anywhere in the payload: c0ffee matches the first
        // payload at offset 0 and the third at offset 1, but not the single zero byte, so three
        // payloads give two events. No remote is needed for this.
        session->sendToInput(bufferOf(payload), nullptr, "");
    }
    EXPECT_EQ(events,
              (std::vector<std::string>{"GAME_START_EVENT|hearth stone start", "GAME_START_EVENT|hearth stone start"}));
    // A flow to a port that is not a game port has no rules.
    events.clear();
    auto other = make(3001);
    other->sendToInput(bufferOf({0xc0, 0xff, 0xee}), nullptr, "");
    EXPECT_TRUE(events.empty());
}

TEST_F(FlowSessionHooksTest, APayloadWithoutStorageReadsAsNull)
{
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_destPorts = {3000};
    config->m_gameStartMatchRule = "NULL";
    auto session = make(3000);
    // The buffer is built directly and not through the manager, so it has no bytes behind it. The
    // payload then stands as the text "NULL" in the comparison, which is why a rule of that text
    // matches.
    session->sendToInput(kvproxy::BufferPtr(new kvproxy::BufferAllocatedType()), nullptr, "");
    EXPECT_EQ(events.size(), 1u);
}

class CloseMatchTest : public FlowSessionHooksTest {
protected:
    // Returns a session already marked as a game session: 01 aa 55 contains aa55, and the mark
    // comes from this payload and not from the port alone. closeMatchSession arms its rule and
    // timer only on a session so marked.
    std::shared_ptr<FlowSession> gameSession()
    {
        kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        config->m_destPorts = {3000};
        config->m_isGameMatchRule = "aa55";
        auto session = make(3000);
        session->sendToInput(bufferOf({0x01, 0xaa, 0x55}), nullptr, "");
        return session;
    }
};

TEST_F(CloseMatchTest, AFlowThatIsNoGameSessionOnlyLogs)
{
    LogCapture log;
    auto session = make(3000);
    // The refused call leaves no rule behind, so the payload be ef that follows is ordinary data
    // and the session stays open.
    session->closeMatchSession("beef");
    EXPECT_TRUE(log.contains("close session match failed, is Game:0"));
    session->sendToInput(bufferOf({0xbe, 0xef}), nullptr, "");
    io->run_for(50ms);
    EXPECT_FALSE(session->isClosed());
    EXPECT_EQ(input->shutdowns, 0);
}

TEST_F(CloseMatchTest, TheServersMatchingDataEndsTheGameSessionAtOnce)
{
    auto session = gameSession();
    ASSERT_TRUE(session->isGameSession());
    session->closeMatchSession("beef");
    session->sendToInput(bufferOf({0x00, 0x11}), nullptr, "");
    // poll runs what is ready and does not wait, so the four-second timer cannot be what ends the
    // session in this test.
    io->poll();
    EXPECT_FALSE(session->isClosed());
    // The match is found at offset 1. The client side is shut down within this call, but the
    // session counts as closed only after the posted cancel has run in the next poll.
    session->sendToInput(bufferOf({0x00, 0xbe, 0xef}), nullptr, "");
    EXPECT_EQ(input->shutdowns, 1);
    io->poll(); // the cancel is posted
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(output->cancels, 1);
}

TEST_F(CloseMatchTest, WithoutMatchingDataTheGameSessionEndsAfterFourSeconds)
{
    LogCapture log;
    auto session = gameSession();
    session->closeMatchSession("beef");
    // The second call is refused although this is a game session, which the logged "is Game:1"
    // tells apart from the other refusal. It must not start a second timer or push back the first.
    session->closeMatchSession("beef"); // armed once only
    EXPECT_TRUE(log.contains("close session match failed, is Game:1"));
    const auto armed = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil(*io, [&] { return session->isClosed(); }));
    // The clock starts after arming, so the measured time can be slightly under four seconds; 3500
    // ms leaves room for that and still fails a session that ends early.
    EXPECT_GE(std::chrono::steady_clock::now() - armed, 3500ms) << "ended before its four seconds";
    // The time-out shuts the client side down as a match does, and once, even though closing was
    // asked for twice.
    EXPECT_EQ(input->shutdowns, 1);
    EXPECT_TRUE(log.contains("time out close session"));
}

} // namespace
} // namespace kvtest
