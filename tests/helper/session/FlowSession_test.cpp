// The flow session's own rules with recording transports: idle deadlines on the session clock
// (35 s for datagram flows, TCP only with its game's timeout switched on, 9 s of linger after a
// cancel), what a cancel, a closed output, a release and the final close do to both sides, the
// output per divert type that DNS datagrams get, the byte counters, and a TCP flow's half-close
// in either order (the output ends such a flow), and each flow's record in the session list.
#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/session/FlowSessionPeers.h"
#include "helper/session/RecordingSession.h"
#include "management/SessionInfoManager.h"
#include "management/clientManagement.h"
#include "management/sessionInfo.pb.h"
#include "session/SessionClock.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;
using kvproxy::FlowSession;

class FlowSessionTest : public ::testing::Test {
protected:
    void SetUp() override { kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance(); }

    std::shared_ptr<FlowSession> make(uint8_t protocol, const std::string& divertType = "tunnel")
    {
        EndPointAdapter endpoint(0x08080808, 3000, protocol, divertType, 0, 0);
        output = std::make_shared<TakingOutput>(endpoint);
        auto session = std::make_shared<FlowSession>(io, input, output);
        session->bind();
        return session;
    }
    static void advance(uint64_t seconds)
    {
        for (uint64_t i = 0; i < seconds; ++i) {
            kvproxy::advanceSessionClock();
        }
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<ClientSide> input = std::make_shared<ClientSide>();
    std::shared_ptr<TakingOutput> output;
};

TEST_F(FlowSessionTest, AnIdleDatagramFlowExpiresAfter35SecondsAndLingers9)
{
    auto session = make(17);
    const uint64_t start = kvproxy::sessionClock();
    EXPECT_FALSE(session->isExpired(start + 35));
    EXPECT_TRUE(session->isExpired(start + 36));
    // Traffic pushes the deadline on.
    advance(20);
    ASSERT_GT(session->sendToOutput(bufferOf({1, 2}), nullptr), 0u);
    EXPECT_FALSE(session->isExpired(start + 36));
    EXPECT_EQ(session->idleDeadline(), kvproxy::sessionClock() + 35);
    // The sweep cancels it; it lingers, then is closed.
    session->cancel();
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(session->idleDeadline(), kvproxy::sessionClock() + 9);
    EXPECT_EQ(output->cancels, 1);
    EXPECT_EQ(input->closes, 1);
    session->cancel(); // a second cancel does nothing
    EXPECT_EQ(output->cancels, 1);
    session->close();
    EXPECT_EQ(output->closes, 1);
    EXPECT_EQ(session->getOutputHandle(), 0);
}

TEST_F(FlowSessionTest, EveryRecordedFlowIsInTheSessionListAlsoAfterItEnded)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_sessionSize = 10;
    kvproxy::SessionInfoManager* records = kvproxy::Singleton<kvproxy::SessionInfoManager>::instance();
    records->reset();
    auto first = make(17);
    auto second = make(6);
    auto third = make(1);
    EXPECT_EQ(records->getSessionList().size(), 3u) << "each live flow has its record";
    first->cancel();
    first->close();
    first.reset();
    const auto list = records->getSessionList();
    ASSERT_EQ(list.size(), 3u) << "an ended flow's record stays until the list makes room";
    EXPECT_EQ(list[0]->protocol(), 17);
    EXPECT_EQ(list[2]->protocol(), 1);
    records->reset();
}

struct SessionRecordCase {
    const char* name;
    uint8_t protocol;
    const char* divertType;
    const char* hostName; // the name DNS gave for the flow's address
    const char* sniffed;  // the application protocol the first-bytes sniffers found
    const char* proto;    // the session list's protocol text
};

class FlowSessionRecord : public FlowSessionTest, public ::testing::WithParamInterface<SessionRecordCase> {};

// A flow's record as the management answer lists it: its divert type, destination, protocol and
// the host name DNS gave for its address (the sniffed protocol is no host name).
TEST_P(FlowSessionRecord, TheSessionListShowsTheFlowsEndpoint)
{
    const SessionRecordCase& c = GetParam();
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_sessionSize = 10;
    kvproxy::Singleton<kvproxy::SessionInfoManager>::instance()->reset();
    EndPointAdapter endpoint(0x08080808, 3000, c.protocol, c.divertType, 0, 0);
    endpoint.setDnsName(c.hostName);
    endpoint.setDomain(c.sniffed);
    output = std::make_shared<TakingOutput>(endpoint);
    auto session = std::make_shared<FlowSession>(io, input, output);
    session->bind();

    std::vector<std::string> datagrams;
    kvproxy::clientManagement::getInstance()->showClientSessionList(
        [&](const uint8_t* data, size_t size) { datagrams.emplace_back(reinterpret_cast<const char*>(data), size); });
    ASSERT_EQ(datagrams.size(), 2u); // the records, then the end marker
    proxyProto::SessionInfos infos;
    ASSERT_TRUE(infos.ParseFromString(datagrams[0]));
    ASSERT_EQ(infos.infos_size(), 1);
    const proxyProto::SessionInfo& record = infos.infos(0);
    EXPECT_EQ(record.dnsinfo(), c.hostName);
    EXPECT_EQ(record.area(), c.divertType);
    EXPECT_EQ(record.dstaddress(), "8.8.8.8:3000");
    EXPECT_EQ(record.proto(), c.proto);
    kvproxy::Singleton<kvproxy::SessionInfoManager>::instance()->reset();
}

INSTANTIATE_TEST_SUITE_P(
    Flows, FlowSessionRecord,
    ::testing::Values(SessionRecordCase{"DatagramWithoutAName", 17, "tunnel", "", "", "UDP"},
                      SessionRecordCase{"StreamToANamedHost", 6, "tunnel", "game.example", "tls", "TCP"},
                      SessionRecordCase{"LocalStreamToANamedHost", 6, "local", "www.example", "http", "TCP"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowSessionTest, ATcpFlowTimesOutOnlyWithItsGamesSwitch)
{
    auto session = make(6);
    const uint64_t far = kvproxy::sessionClock() + 100000;
    EXPECT_FALSE(session->isExpired(far));
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableTcpTimeout = true;
    EXPECT_TRUE(session->isExpired(far));
    // The first deadline is 35 s for every flow; traffic gives TCP its configured span (180 s).
    EXPECT_EQ(session->idleDeadline(), kvproxy::sessionClock() + 35);
    ASSERT_GT(session->sendToOutput(bufferOf({1}), nullptr), 0u);
    EXPECT_EQ(session->idleDeadline(), kvproxy::sessionClock() + 180);
}

TEST_F(FlowSessionTest, PayloadsAreCountedAndRefusalsKeepTheDeadline)
{
    auto session = make(17);
    const uint64_t first = session->idleDeadline();
    advance(3);
    output->refuse = true;
    EXPECT_EQ(session->sendToOutput(bufferOf({1, 2, 3}), nullptr), 0u);
    EXPECT_EQ(session->idleDeadline(), first);
    EXPECT_EQ(session->getSendBytes(), 3u);
    EXPECT_EQ(session->sendToInput(bufferOf({4, 5}), nullptr, ""), 2u);
    EXPECT_EQ(session->getReceiveBytes(), 2u);
    EXPECT_EQ(input->received, (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(output->continues, 1); // the stream input handed its buffer back
}

// An ICMP flow lives by its answers: echo requests going out do not keep a flow to a host that
// never answers alive; an answer moves the deadline on.
TEST_F(FlowSessionTest, AnIcmpFlowIsKeptAliveOnlyByAnswers)
{
    auto session = make(1);
    const uint64_t first = session->idleDeadline();
    advance(5);
    ASSERT_GT(session->sendToOutput(bufferOf({8, 0, 0, 0}), nullptr), 0u);
    EXPECT_EQ(session->idleDeadline(), first);
    ASSERT_GT(session->sendToInput(bufferOf({0, 0, 0, 0}), nullptr, ""), 0u);
    EXPECT_EQ(session->idleDeadline(), kvproxy::sessionClock() + 35);
}

struct SpeedCase {
    const char* divertType;
    bool counted;
};

class FlowSessionSpeed : public FlowSessionTest, public ::testing::WithParamInterface<SpeedCase> {};

// The speed figures are the relay's: bytes of a flow that goes straight out ("local") are not in
// them, in either direction.
TEST_P(FlowSessionSpeed, OnlyRelayedBytesCount)
{
    auto* info = kvproxy::Singleton<kvproxy::SessionInfoManager>::instance();
    info->reset();
    auto session = make(17, GetParam().divertType);
    ASSERT_EQ(session->sendToOutput(bufferOf({1, 2, 3}), nullptr), 3u);
    ASSERT_EQ(session->sendToInput(bufferOf({4, 5}), nullptr, ""), 2u);
    EXPECT_EQ(info->speedCounter(1), GetParam().counted ? 3u : 0u);
    EXPECT_EQ(info->speedCounter(0), GetParam().counted ? 2u : 0u);
    info->reset();
}

INSTANTIATE_TEST_SUITE_P(DivertTypes, FlowSessionSpeed,
                         ::testing::Values(SpeedCase{"tunnel", true}, SpeedCase{"local", false}),
                         [](const auto& info) { return std::string(info.param.divertType); });

TEST_F(FlowSessionTest, DnsGetsAnOutputOfItsDivertTypeOnlyWithACreateCallback)
{
    auto session = make(17);
    auto dns = std::make_shared<EndPointAdapter>(0x08080808, 53, 17, "local", 0, 0);
    ASSERT_GT(session->sendToOutput(bufferOf({1}), dns), 0u);
    EXPECT_EQ(output->sends, 1); // no callback: the main output
    std::vector<std::shared_ptr<TakingOutput>> made;
    session->setCreateOutputCallback([&](const std::shared_ptr<EndPointAdapter>& remote) {
        made.push_back(std::make_shared<TakingOutput>(*remote));
        return made.back();
    });
    ASSERT_GT(session->sendToOutput(bufferOf({1}), dns), 0u);
    ASSERT_GT(session->sendToOutput(bufferOf({2}), dns), 0u);
    ASSERT_EQ(made.size(), 1u); // one output per divert type
    EXPECT_EQ(made[0]->sends, 2);
    // The local output failing leaves the flow on its main output; the main one failing ends it.
    session->closeOutput("local");
    EXPECT_FALSE(session->isClosed());
    EXPECT_EQ(made[0]->cancels, 1);
    session->closeOutput("tunnel");
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(input->closes, 1);
}

TEST_F(FlowSessionTest, ReleaseEndsTheFlowAtOnce)
{
    auto session = make(17);
    session->startInputRead();
    EXPECT_EQ(input->reads, 1);
    session->release();
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(input->shutdowns, 1);
    EXPECT_EQ(output->closes, 1);
    session->startInputRead();
    EXPECT_EQ(input->reads, 1);
    EXPECT_EQ(session->sendToOutput(bufferOf({1}), nullptr), 0u); // no output any more
    EXPECT_EQ(session->sendToInput(bufferOf({1}), nullptr, ""), 0u);
}

// A TCP flow whose one side ended its sending direction keeps carrying the other direction (a
// client that sent its FIN still waits for the answer, a server that ended first still reads); each
// end reaches the other side once, and the session does not end the flow itself: the output does,
// once its own last bytes went out, so nothing it still holds is cut off.
class FlowSessionHalfClose : public FlowSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FlowSessionHalfClose, EachEndReachesTheOtherSideOnceAndTheOutputEndsTheFlow)
{
    const bool clientFirst = GetParam();
    auto session = make(6);
    if (clientFirst) {
        session->onInputFinished();
        EXPECT_EQ(output->uploadFinishes, 1);
        EXPECT_EQ(input->finishes, 0);
        // The answer still reaches the client.
        EXPECT_EQ(session->sendToInput(bufferOf({7, 8, 9}), nullptr, ""), 3u);
    } else {
        session->onOutputFinished();
        EXPECT_EQ(input->finishes, 1);
        EXPECT_EQ(output->uploadFinishes, 0);
        // The client's bytes still go out.
        EXPECT_EQ(session->sendToOutput(bufferOf({1, 2}), nullptr), 2u);
    }
    if (clientFirst) {
        session->onOutputFinished();
    } else {
        session->onInputFinished();
    }
    // Both ends were passed on, once each, and both sides are still open.
    session->onInputFinished();
    session->onOutputFinished();
    EXPECT_EQ(output->uploadFinishes, 1);
    EXPECT_EQ(input->finishes, 1);
    EXPECT_FALSE(session->isClosed());
    EXPECT_EQ(output->cancels, 0);
    EXPECT_EQ(input->closes, 0);

    // The output's cancel ends the flow; late ends of a closed flow reach no transport.
    session->cancel();
    EXPECT_EQ(input->closes, 1);
    session->onInputFinished();
    session->onOutputFinished();
    EXPECT_EQ(output->uploadFinishes, 1);
    EXPECT_EQ(input->finishes, 1);
}

INSTANTIATE_TEST_SUITE_P(Order, FlowSessionHalfClose, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ClientFirst" : "FarSideFirst";
                         });

} // namespace
} // namespace kvtest
