// The path-MTU prober driven through its flow-session seam: a path stand-in takes every probe and
// answers (on the next turn of the loop, well before the next timer probe) those that fit its
// MTU. The cases are the probe sequences the search must walk for paths of different sizes.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "client/BufferManager.h"
#include "common/Singleton.h"
#include "network/MtuDetection.h"
#include "session/Session.h"
#include "support/LoginDriver.h"

namespace kvtest {

namespace {

using kvproxy::BufferPtr;
using kvproxy::MtuDetection;

// A path that carries datagrams up to `mtu` bytes and echoes them; records every probe's size.
class EchoPath : public kvproxy::Session {
public:
    EchoPath(boost::asio::io_context& io, size_t mtu) : m_io(io), m_mtu(mtu) {}

    size_t sendToOutput(const BufferPtr& buffer, const std::shared_ptr<kvproxy::EndPointAdapter>&) override
    {
        const size_t size = buffer->size();
        sizes.push_back(size);
        if (size <= m_mtu && answering) {
            boost::asio::post(m_io, [this, size] {
                if (auto input = detection.lock()) {
                    BufferPtr echo = kvproxy::Singleton<kvproxy::BufferManager>::instance()->allocateSized(
                        static_cast<uint32_t>(size));
                    echo->setSize(size);
                    input->sendMsg(echo, nullptr);
                }
            });
        }
        return size;
    }
    void inspectUdpUpload(const BufferPtr&, const std::shared_ptr<kvproxy::EndPointAdapter>&) override {}

    std::weak_ptr<MtuDetection> detection;
    std::vector<size_t> sizes;
    bool answering = true;

private:
    boost::asio::io_context& m_io;
    size_t m_mtu;
};

struct PathCase {
    const char* name;
    size_t pathMtu;
    std::vector<size_t> probes;
    uint16_t reported;
};

class MtuSearch : public ::testing::TestWithParam<PathCase> {};

TEST_P(MtuSearch, WalksTheProbeSizesAndReportsOnce)
{
    const PathCase& c = GetParam();
    auto io = std::make_shared<boost::asio::io_context>();
    auto path = std::make_shared<EchoPath>(*io, c.pathMtu);
    std::vector<uint16_t> results;
    auto detection = std::make_shared<MtuDetection>([&](uint16_t mtu) { results.push_back(mtu); });
    detection->init(io);
    detection->setSession(path);
    path->detection = detection;
    // The owner's first probe, then the flow's output connects.
    detection->uploadUdp(BufferPtr(), nullptr);
    detection->startRead();
    ASSERT_TRUE(runUntil(*io, [&] { return !results.empty(); }));
    // Nothing more after the result: the timer stopped.
    io->restart();
    io->run_for(std::chrono::milliseconds(600));
    EXPECT_EQ(path->sizes, c.probes);
    EXPECT_EQ(results, std::vector<uint16_t>{c.reported});
    detection->close();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MtuSearch,
    testing::Values(PathCase{"carries_nothing", 0, {1400, 1400, 950, 725, 612, 556, 528, 514}, 500},
                    PathCase{"carries_1400", 1400, {1400}, 1400},
                    PathCase{"carries_1000", 1000, {1400, 1400, 950, 1175, 1062, 1006, 978, 1189}, 978},
                    PathCase{"carries_1300", 1300, {1400, 1400, 950, 1175, 1287, 1343, 1315, 1301}, 1287}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// The flow gone: probes are neither sent nor counted, and nothing is reported.
TEST(MtuDetectionTest, SendsNothingWithoutItsFlow)
{
    auto io = std::make_shared<boost::asio::io_context>();
    int reports = 0;
    auto detection = std::make_shared<MtuDetection>([&](uint16_t) { ++reports; });
    detection->init(io);
    detection->uploadUdp(BufferPtr(), nullptr);
    detection->startRead();
    io->run_for(std::chrono::milliseconds(700));
    EXPECT_EQ(detection->probesLeft(), MtuDetection::kProbes);
    EXPECT_EQ(reports, 0);
    detection->close();
}

// Answers that prove nothing (empty) change nothing; one shorter than 500 bytes is never reported;
// a late answer after the end reports again, and the latest size wins at the owner.
TEST(MtuDetectionTest, AnswersOutsideTheSearch)
{
    auto io = std::make_shared<boost::asio::io_context>();
    auto path = std::make_shared<EchoPath>(*io, 0);
    path->answering = false;
    std::vector<uint16_t> results;
    auto detection = std::make_shared<MtuDetection>([&](uint16_t mtu) { results.push_back(mtu); });
    detection->init(io);
    detection->setSession(path);
    auto sized = [](size_t n) {
        BufferPtr buffer =
            kvproxy::Singleton<kvproxy::BufferManager>::instance()->allocateSized(static_cast<uint32_t>(n));
        buffer->setSize(n);
        return buffer;
    };
    detection->sendMsg(sized(0), nullptr);
    EXPECT_EQ(detection->probesLeft(), MtuDetection::kProbes);
    detection->sendMsg(sized(300), nullptr);
    EXPECT_TRUE(results.empty());
    // A short answer lowers the upper bound to itself: the next probe is that size again.
    EXPECT_EQ(path->sizes, std::vector<size_t>{300});
    for (int i = 0; i < 7; ++i) {
        detection->uploadUdp(BufferPtr(), nullptr);
    }
    EXPECT_TRUE(results.empty()) << "a best size below 500 is never reported";
    detection->sendMsg(sized(800), nullptr);
    EXPECT_EQ(results, std::vector<uint16_t>{800});
    detection->sendMsg(sized(1400), nullptr);
    EXPECT_EQ(results.back(), detection->currentSize()) << "a full-size answer reports the latest probe size";
    detection->close();
}

} // namespace

} // namespace kvtest
