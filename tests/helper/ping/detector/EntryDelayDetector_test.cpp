// The entry node's UDP delay detector: one "stamp:address" request per interval to the node's ping
// port, a valid echo within the interval is a delay, an interval without one a loss. Against the
// test relay's entry responder behind the impairing hop (known delays), and a port that never
// answers.
#include "ping/detector/EntryDelayDetector.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <stdexcept>

#include <rapidjson/document.h>

#include "support/ImpairHop.h"
#include "support/Ipv6Loopback.h"
#include "support/LogCapture.h"
#include "support/LoopbackUdpSocket.h"
#include "support/RunUntil.h"
#include "support/TestRelay.h"

namespace kvproxy {
namespace {

struct ReplyCase {
    const char* name;
    std::string reply;
    EntryDelayDetector::Reply verdict;
};

class EntryReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(EntryReplies, StampAndAddressMustComeBack)
{
    EXPECT_EQ(EntryDelayDetector::checkReply(GetParam().reply, 17, "203.0.113.4"), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, EntryReplies,
    ::testing::Values(ReplyCase{"echo", "17:203.0.113.4", EntryDelayDetector::Reply::Valid},
                      ReplyCase{"empty", "", EntryDelayDetector::Reply::Empty},
                      ReplyCase{"no_colon", "17", EntryDelayDetector::Reply::NoColon},
                      ReplyCase{"earlier_stamp", "16:203.0.113.4", EntryDelayDetector::Reply::StampMismatch},
                      ReplyCase{"other_node", "17:203.0.113.5", EntryDelayDetector::Reply::AddressMismatch},
                      ReplyCase{"address_cut", "17:203.0.113", EntryDelayDetector::Reply::AddressMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

rapidjson::Document statisticsOf(const EntryDelayDetector& detector)
{
    rapidjson::Document document;
    document.Parse(detector.getStatistics().c_str());
    return document;
}

TEST(EntryDelayDetectorTest, DelaysOfTheRelaysResponderBehindTheHop)
{
    kvtest::TestRelayOptions options;
    options.entryPing = true;
    kvtest::TestRelay relay(options);
    kvtest::ImpairSettings impair;
    impair.delayMs = 25; // each way
    kvtest::ImpairHop hop(relay.entryPingPort, impair);
    auto io = std::make_shared<boost::asio::io_context>();
    auto detector = std::make_shared<EntryDelayDetector>();
    detector->init(io, 200, "127.0.0.1", hop.port(), "");
    detector->setFrom("no-multi");
    EXPECT_EQ(statisticsOf(*detector)["ping_count"].GetUint(), 0u) << "a document before start";
    const auto started = std::chrono::steady_clock::now();
    detector->start();
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return detector->accounting().delays().size() >= 3; }));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const auto statistics = statisticsOf(*detector);
    EXPECT_GE(statistics["delay_min"].GetInt(), 50);
    EXPECT_LE(statistics["delay_max"].GetInt(), waited.count());
    EXPECT_STREQ(statistics["ping_method"].GetString(), "udp");
    EXPECT_STREQ(statistics["ping_dst"].GetString(), "entry_node");
    EXPECT_STREQ(statistics["from"].GetString(), "no-multi");
    // Every interval that ended was answered (a delay) or lost, never both: on a quiet machine all
    // are answered; a slow one may see an echo come after its interval, which is then a loss.
    const kvproxy::PingSummary summary = detector->accounting().summary();
    const auto answered = static_cast<uint32_t>(detector->accounting().delays().size());
    EXPECT_LE(summary.lost + answered, summary.sent);
    EXPECT_GE(summary.lost + answered + 1, summary.sent);
    EXPECT_NEAR(statistics["pack_loss"].GetDouble(), static_cast<double>(summary.lost) / summary.sent, 0.006);
    detector->stop();
    EXPECT_FALSE(detector->isRunning());
    EXPECT_GE(statisticsOf(*detector)["ping_count"].GetUint(), 3u) << "the figures outlive stop";
    EXPECT_GE(relay.counter("pings_entry"), 3);
}

// An entry node with an IPv6 address is asked over IPv6: a peer on ::1 that sends each request
// back (a valid answer, stamp and address as asked) gives delays.
TEST(EntryDelayDetectorTest, AnIpv6NodeIsAskedOverIpv6)
{
    if (!kvtest::ipv6LoopbackUsable()) {
        GTEST_SKIP() << "no IPv6 loopback here: ::1 cannot be bound";
    }
    auto io = std::make_shared<boost::asio::io_context>();
    boost::asio::ip::udp::socket peer(*io, {boost::asio::ip::address_v6::loopback(), 0});
    std::array<char, 512> request{};
    boost::asio::ip::udp::endpoint from;
    std::function<void()> echo = [&] {
        peer.async_receive_from(boost::asio::buffer(request), from,
                                [&](const boost::system::error_code& error, size_t n) {
                                    if (error) {
                                        return;
                                    }
                                    boost::system::error_code ignored;
                                    peer.send_to(boost::asio::buffer(request.data(), n), from, 0, ignored);
                                    echo();
                                });
    };
    echo();
    auto detector = std::make_shared<EntryDelayDetector>();
    detector->init(io, 200, "::1", peer.local_endpoint().port(), "");
    detector->start();
    EXPECT_TRUE(kvtest::runUntil(*io, [&] { return detector->accounting().delays().size() >= 2; }));
    EXPECT_GE(statisticsOf(*detector)["delay_min"].GetInt(), 0);
    detector->stop();
    peer.close();
}

TEST(EntryDelayDetectorTest, ANodeThatNeverAnswersLosesEveryInterval)
{
    kvtest::LoopbackUdpSocket silent;
    auto io = std::make_shared<boost::asio::io_context>();
    auto detector = std::make_shared<EntryDelayDetector>();
    detector->init(io, 20, "127.0.0.1", silent.port(), "");
    detector->start();
    while (detector->accounting().summary().lost < 10) {
        io->run_one();
    }
    const auto statistics = statisticsOf(*detector);
    EXPECT_EQ(statistics["ping_count"].GetUint(), 11u);
    EXPECT_DOUBLE_EQ(statistics["pack_loss"].GetDouble(), 0.91);
    EXPECT_EQ(statistics["delay_middle"].GetInt(), -1);
    detector->stop();
}

// A send that fails with an error of another kind than the socket's is logged with its text and
// ends the cycle like a socket error: nothing is counted and no interval is armed.
class SendRefusedOtherwise : public EntryDelayDetector {
protected:
    size_t sendRequest(const std::string&) override { throw std::length_error("request refused"); }
};

TEST(EntryDelayDetectorTest, ASendFailingOtherwiseEndsTheCycleLogged)
{
    kvtest::LoopbackUdpSocket node;
    auto io = std::make_shared<boost::asio::io_context>();
    auto detector = std::make_shared<SendRefusedOtherwise>();
    detector->init(io, 20, "127.0.0.1", node.port(), "");
    kvtest::LogCapture log;
    EXPECT_NO_THROW(detector->start());
    EXPECT_TRUE(log.contains("send ping to entry node \"127.0.0.1\" thow standard exception,msg=request refused"))
        << log.text();
    EXPECT_EQ(io->poll(), 0u) << "a receive or an interval was armed";
    EXPECT_EQ(detector->accounting().summary().sent, 0u);
    EXPECT_TRUE(detector->isRunning());
    detector->stop();
}

} // namespace
} // namespace kvproxy
