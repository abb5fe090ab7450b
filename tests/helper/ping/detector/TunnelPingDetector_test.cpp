// The detectors that ping through a tunnel, driven through their input side as a flow session
// drives them: probes go to the session's output (here a stand-in that records them, or refuses
// them), replies come back through sendMsg. Real tunnels to the test relay are in
// TunnelDetectorsRelay_test.
#include "ping/detector/TunnelPingDetector.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <chrono>
#include <thread>

#include "client/BufferManager.h"
#include "ping/detector/ProbeFlow.h"
#include "ping/pinger/IcmpEcho.h"
#include "support/RunUntil.h"

namespace kvproxy {
namespace {

// The session a detector sends through: keeps every probe, takes them unless told to refuse.
class ProbeSink : public Session {
public:
    // The return value is the detector's only sign of the outcome: 0 for a refused probe, which is
    // not recorded either, or the full size for one taken. The bytes are copied, so a test can
    // build replies from them long after the send.
    size_t sendToOutput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        if (refuse) {
            return 0;
        }
        // The sleep blocks the calling thread inside the send, so time passes between the
        // detector's call and its return.
        std::this_thread::sleep_for(sendTakes);
        probes.emplace_back(buffer->data(), buffer->data() + buffer->size());
        return buffer->size();
    }
    void inspectUdpUpload(const BufferPtr&, const std::shared_ptr<EndPointAdapter>&) override {}

    bool refuse = false;
    // How long a send keeps the caller (a thread preempted in the middle of it).
    std::chrono::milliseconds sendTakes{0};
    // Taken probes in sending order. For a new detector with nothing refused the index equals the
    // echo sequence, so probes[0] carries sequence 0.
    std::vector<std::vector<uint8_t>> probes;
};

BufferPtr bufferOf(const std::vector<uint8_t>& bytes)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(bytes.size()));
    buffer->append(bytes.data(), bytes.size());
    return buffer;
}

// The echo reply a far end makes of a probe: type 0, the rest unchanged (checksum fixed).
std::vector<uint8_t> replyTo(std::vector<uint8_t> probe)
{
    probe[0] = echo::kEchoReply;
    // The checksum sums the whole message, its own field included, so the field is zeroed before
    // the new value is worked out. The changed type byte has made the probe's old checksum wrong.
    probe[2] = probe[3] = 0;
    echo::writeChecksum(probe.data(), probe.size());
    return probe;
}

rapidjson::Document parse(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

// Joins a detector to the sink without a relay. No thread runs the loop: the interval timers fire
// only while a test drives io itself, so whatever a test sees before that was done inside its
// direct calls.
class TunnelDetectorTest : public ::testing::Test {
protected:
    // Tests that look only at direct calls pass 1000 ms, so no timer adds a probe or a loss. Those
    // that wait for intervals pass 5 or 10 ms to stay quick.
    template <typename Detector> std::shared_ptr<Detector> make(uint32_t intervalMs = 40)
    {
        auto detector = std::make_shared<Detector>(probeTarget("203.0.113.9", "hk"));
        detector->init(io, intervalMs, "", 0, "");
        detector->setSession(sink);
        return detector;
    }
    void runFor(std::chrono::milliseconds span)
    {
        // An io_context that ran out of work stays stopped, and run_for would then return at once
        // without the restart.
        io->restart();
        io->run_for(span);
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<ProbeSink> sink = std::make_shared<ProbeSink>();
};

TEST_F(TunnelDetectorTest, ProbesCarryTheirTimeAndCountUpTheSequence)
{
    auto detector = make<TunnelDetectionPoint>(1000);
    // Each call sends one probe before it returns, with no payload given and no turn of the loop.
    // The two probes must therefore carry the sequences 0 and 1.
    detector->uploadUdp(nullptr, detector->destination());
    detector->uploadUdp(nullptr, detector->destination());
    ASSERT_EQ(sink->probes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The false says that no IPv4 header precedes the ICMP message: a probe handed to the
        // session starts at its type byte.
        const auto probe = echo::readEcho(sink->probes[i].data(), sink->probes[i].size(), false);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->type, echo::kEchoRequest);
        EXPECT_EQ(probe->sequence, i);
        EXPECT_EQ(probe->payload.size(), 13u) << "milliseconds since 1970 in 13 digits";
    }
    detector->stop();
}

// A delay counts from before the probe is handed to the session: however long the send keeps the
// thread, the round trip measured is never shorter than the real one.
TEST_F(TunnelDetectorTest, TheDelayCountsFromBeforeTheSend)
{
    auto detector = make<TunnelDetectionPoint>(1000);
    sink->sendTakes = std::chrono::milliseconds(30);
    detector->uploadUdp(nullptr, detector->destination());
    ASSERT_EQ(sink->probes.size(), 1u);
    // The reply is handed over directly after the send, so nearly all of the measured delay is the
    // 30 ms sleep. A start time taken after the send would give about 0 ms.
    detector->sendMsg(bufferOf(replyTo(sink->probes[0])), nullptr);
    ASSERT_EQ(detector->accounting().delays().size(), 1u);
    EXPECT_GE(detector->accounting().delays().front(), 30u);
    detector->stop();
}

struct ReplyCase {
    const char* name;
    // Makes the datagram that comes back from the probe sent.
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> reply;
    // Whether the datagram must add a delay to the accounting.
    bool booked;
};

class TunnelReplies : public TunnelDetectorTest, public ::testing::WithParamInterface<ReplyCase> {};

// Sends one probe, turns it into the case's datagram and hands that back. The delay is booked
// within sendMsg or not at all, so the count can be checked at once.
TEST_P(TunnelReplies, OnlyTheEchoOfAProbeCounts)
{
    const ReplyCase& c = GetParam();
    auto detector = make<TunnelDetectionPoint>(1000);
    detector->uploadUdp(nullptr, detector->destination());
    ASSERT_EQ(sink->probes.size(), 1u);
    detector->sendMsg(bufferOf(c.reply(sink->probes[0])), nullptr);
    EXPECT_EQ(detector->accounting().delays().size(), c.booked ? 1u : 0u);
    detector->stop();
}

INSTANTIATE_TEST_SUITE_P(Replies, TunnelReplies,
                         ::testing::Values(ReplyCase{"echo_reply", [](const auto& p) { return replyTo(p); }, true},
                                           ReplyCase{"request_looped_back", [](const auto& p) { return p; }, false},
                                           ReplyCase{"one_byte_short",
                                                     [](const auto& p) {
                                                         auto r = replyTo(p);
                                                         // A probe is 8 header bytes and 13 time digits, 21
                                                         // bytes in all. This reply has 20 and the next
                                                         // case's has 22, and neither may pass for the echo.
                                                         r.pop_back();
                                                         return r;
                                                     },
                                                     false},
                                           ReplyCase{"one_byte_long",
                                                     [](const auto& p) {
                                                         auto r = replyTo(p);
                                                         r.push_back('0');
                                                         return r;
                                                     },
                                                     false},
                                           ReplyCase{"another_time",
                                                     [](const auto& p) {
                                                         auto r = replyTo(p);
                                                         // Index 20 is the last time digit (8 + 13 - 1). It
                                                         // becomes another digit in any case, 3 to 9 or 9 to
                                                         // 8, so length and form stay right and only the time
                                                         // differs from the one sent.
                                                         r[20] = r[20] == '9' ? '8' : '9';
                                                         return r;
                                                     },
                                                     false},
                                           ReplyCase{"another_sequence",
                                                     [](const auto& p) {
                                                         auto r = replyTo(p);
                                                         // Byte 7 is the low byte of the sequence: 0 becomes
                                                         // 1, which no probe has used yet.
                                                         r[7] ^= 1;
                                                         return r;
                                                     },
                                                     false},
                                           ReplyCase{"identifier_rewritten_on_the_way",
                                                     [](const auto& p) {
                                                         auto r = replyTo(p);
                                                         // Byte 4 is the high byte of the identifier, which
                                                         // address translation may replace. The delay must
                                                         // still be booked, although the checksum written by
                                                         // replyTo no longer fits the changed bytes.
                                                         r[4] ^= 0x5A;
                                                         return r;
                                                     },
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelDetectorTest, UnansweredIntervalsAreLostAndTheTenthRaisesTheEvent)
{
    auto detector = make<TunnelDetectionPoint>(10);
    std::vector<size_t> events;
    // The lambda refers to the detector by reference, so the stored callback does not own the
    // detector and keep it alive.
    detector->setEventCallback([&](const std::shared_ptr<DelayDetector>& reporter, const DelayDetector::Event& event) {
        EXPECT_EQ(reporter, detector);
        EXPECT_EQ(event.message, "unable connect to destination");
        events.push_back(detector->accounting().summary().lost);
    });
    detector->uploadUdp(nullptr, detector->destination());
    while (detector->accounting().summary().lost < 12) {
        // One handler at a time, so the loss count is looked at after each and the loop ends at
        // exactly 12. A timed run could go past it and add events to the list expected below.
        io->run_one();
    }
    EXPECT_EQ(events, (std::vector<size_t>{10, 11, 12}));
    // An answer ends the events; a late answer to an earlier probe still books its delay.
    detector->sendMsg(bufferOf(replyTo(sink->probes[sink->probes.size() - 3])), nullptr);
    EXPECT_EQ(detector->accounting().delays().size(), 1u);
    // Two more losses bring the total well above ten, yet no event may follow: the threshold
    // counts losses in a row, and the answer started that run again.
    const uint32_t lost = detector->accounting().summary().lost;
    while (detector->accounting().summary().lost < lost + 2) {
        io->run_one();
    }
    EXPECT_EQ(events.size(), 3u);
    detector->stop();
    // Three intervals' time for a timer left over from before the stop to show itself.
    runFor(std::chrono::milliseconds(30));
    const auto document = parse(detector->getStatistics());
    EXPECT_STREQ(document["ping_ip"].GetString(), "") << "stop released the destination";
    EXPECT_TRUE(detector->isRunning()) << "only close or shutdown end the input";
}

TEST_F(TunnelDetectorTest, RefusedProbesAreNeitherSentNorLost)
{
    sink->refuse = true;
    auto detector = make<ExitDelayDetector>(5);
    detector->uploadUdp(nullptr, detector->destination());
    // Room for about twelve intervals of 5 ms, each with a refused try. Only a probe that the
    // session took counts as sent, and only a sent one can be lost.
    runFor(std::chrono::milliseconds(60));
    EXPECT_EQ(detector->accounting().summary().sent, 0u);
    EXPECT_EQ(detector->accounting().summary().lost, 0u);
    sink->refuse = false;
    // uploadUdp is not called again, so the sent count can rise only if the timer kept running
    // through the refusals.
    EXPECT_TRUE(kvtest::runUntil(*io, [&] { return detector->accounting().summary().sent > 0; }))
        << "tries went on every interval";
    detector->close();
    EXPECT_FALSE(detector->isRunning());
    const size_t sent = sink->probes.size();
    runFor(std::chrono::milliseconds(30));
    EXPECT_EQ(sink->probes.size(), sent) << "close ended the cycle";
}

TEST_F(TunnelDetectorTest, EachKindWritesItsMembersInItsOrder)
{
    auto point = make<TunnelDetectionPoint>();
    point->setArea("hk");
    point->setIndex(2);
    point->setFrom("no-multi");
    // With no probe sent nothing depends on time, so the whole text can be compared. Delays
    // without a sample are -1, while the deviation and the loss are 0.0.
    EXPECT_EQ(point->getStatistics(),
              R"({"index":2,"area":"hk","from":"no-multi","ping_ip":"203.0.113.9","ping_method":"icmp",)"
              R"("ping_dst":"detection_point","ping_count":0,"delay_min":-1,"delay_max":-1,"delay_avg":-1,)"
              R"("delay_middle":-1,"delay_stdev":0.0,"pack_loss":0.0})");
    auto exit = make<ExitDelayDetector>();
    exit->setArea("tunnel");
    exit->setFrom("multi");
    exit->setIndex(1);
    const std::string head = R"({"area":"tunnel","from":"multi","index":1,"ping_method":"icmp",)"
                             R"("ping_ip":"10.10.10.1","ping_dst":"exit_node","ping_count":0,)";
    EXPECT_EQ(exit->getStatistics().rfind(head, 0), 0u) << exit->getStatistics();
    auto game = make<GameDelayDetector>();
    game->setGameServerIp("203.0.113.77");
    game->setProcessName("game.exe");
    game->setProtocol(17);
    game->setNum(3);
    // rapidjson keeps members in document order, so the list of keys shows the order in which they
    // were written.
    const auto document = parse(game->getStatistics());
    std::vector<std::string> keys;
    for (const auto& member : document.GetObject()) {
        keys.emplace_back(member.name.GetString());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"index", "num", "area", "from", "ping_ip", "game_server_ip", "ping_method",
                                        "ping_dst", "ping_count", "delay_min", "delay_max", "delay_avg", "delay_middle",
                                        "delay_stdev", "pack_loss", "process_name", "protocol"}));
    EXPECT_STREQ(document["protocol"].GetString(), "udp");
    // A stopped game detector gives an empty string, whereas a stopped detection point still
    // writes a document, with an empty ping_ip.
    game->stop();
    EXPECT_EQ(game->getStatistics(), "") << "nothing to report once the destination is gone";
}

TEST_F(TunnelDetectorTest, ARestartCopyCarriesTheFiguresAndTheCloseCallsTheRestart)
{
    auto game = make<GameDelayDetector>(1000);
    game->setNum(4);
    game->uploadUdp(nullptr, game->destination());
    game->sendMsg(bufferOf(replyTo(sink->probes[0])), nullptr);
    std::shared_ptr<DelayDetector> restarted;
    game->setRestartCallback([&](const std::shared_ptr<DelayDetector>& old) { restarted = old; });
    // The callback runs inside close, with the closed detector itself as its argument, so the
    // check needs no turn of the loop.
    game->close();
    EXPECT_EQ(restarted, game);
    // Copied after the close: the one probe and its delay come along, the closed state does not.
    GameDelayDetector copy(*game);
    EXPECT_EQ(copy.accounting().summary().sent, 1u);
    EXPECT_EQ(copy.accounting().delays().size(), 1u);
    EXPECT_TRUE(copy.isRunning()) << "a copy starts open";
    EXPECT_EQ(copy.from(), "");
    game->stop();
}

} // namespace
} // namespace kvproxy
