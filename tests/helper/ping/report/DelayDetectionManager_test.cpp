#include "ping/report/DelayDetectionManager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "common/ip/IPv4Addr.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

struct DetectionCase {
    const char* name;
    uint32_t mode;
    std::string text;
    bool accepted;
    bool enabled;
    std::vector<std::string> lines;
};

const char* const kFailed = "parse delay detection config failed";

class DelayDetectionManagerTest : public ::testing::TestWithParam<DetectionCase> {
protected:
    void SetUp() override { Singleton<ClientConfigure>::resetInstance(); }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }
};

TEST_P(DelayDetectionManagerTest, TakesTheSection)
{
    const DetectionCase& c = GetParam();
    Singleton<ClientConfigure>::instance()->m_mode = c.mode;
    kvtest::LogCapture capture;
    DelayDetectionManager manager;
    EXPECT_EQ(manager.initConfig(c.text), c.accepted);
    EXPECT_EQ(manager.isEnable(), c.enabled);
    EXPECT_EQ(manager.startTime().empty(), !c.accepted);
    EXPECT_EQ(capture.messages(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayDetectionManagerTest,
    ::testing::Values(DetectionCase{"enabled", 0, R"({"delay_detection": {"enable": true}})", true, true, {}},
                      DetectionCase{"disabled", 0, R"({"delay_detection": {"enable": 1}})", true, false, {}},
                      DetectionCase{"mode_2", 2, R"({"delay_detection": {"enable": true}})", false, false, {}},
                      DetectionCase{"empty", 0, "", false, false, {"delay detection config is empty", kFailed}},
                      DetectionCase{
                          "not_object",
                          0,
                          R"({"delay_detection": []})",
                          false,
                          false,
                          {"The acceleration configuration parameters do not include latency detection configuration",
                           kFailed}}),
    [](const auto& info) { return std::string(info.param.name); });

class SilentHub : public IntermediaryBase {
public:
    void onTunMessage(uint32_t, BufferPtr&, uint32_t) override {}
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter&, EndPointAdapter&, uint32_t) override
    {
        return nullptr;
    }
};

EndPointAdapter serverAt(const char* address, const char* area = "tunnel")
{
    return EndPointAdapter(IPv4::readAddress(address).value_or(0), 27015, 17, area, 0, 0);
}

// The run state the flow sessions' hooks meet: areas, game servers, servers without a detection
// address, and the life cycle around it.
class DelayDetectionRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        Singleton<ClientConfigure>::instance()->defaultConfig().m_selectZoneFlag = "tunnel";
        ASSERT_TRUE(manager.initConfig(R"({"delay_detection": {"enable": true}})"));
    }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }

    DelayDetectionManager manager;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<IntermediaryBase> hub = std::make_shared<SilentHub>();
};

TEST_F(DelayDetectionRunTest, HooksAnswerNothingBeforeTheRun)
{
    kvtest::LogCapture capture;
    EXPECT_FALSE(manager.checkArea("hk"));
    EXPECT_FALSE(manager.checkArea(""));
    EXPECT_FALSE(manager.checkGameServer("tunnel", serverAt("1.2.3.4")));
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"delay detection env not ready", "check area failed,\"area\" is empty",
                                        "check game server env not ready"}));
}

TEST_F(DelayDetectionRunTest, AnotherAreaSwitchesAndTakesUpItsGameServer)
{
    manager.run();
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(manager.currentArea(), "tunnel");
    EXPECT_FALSE(manager.checkArea("tunnel"));
    ASSERT_TRUE(manager.checkArea("hk"));
    manager.switchArea("hk", serverAt("1.2.3.4", "hk"));
    EXPECT_EQ(manager.currentArea(), "hk");
    EXPECT_EQ(manager.detectionIndex(), 1u);
    EXPECT_EQ(manager.gameServerAddress(), "1.2.3.4");
    EXPECT_FALSE(manager.checkArea("hk"));
    // The server already taken up, and servers of another area, are not new.
    EXPECT_FALSE(manager.checkGameServer("hk", serverAt("1.2.3.4")));
    EXPECT_FALSE(manager.checkGameServer("tunnel", serverAt("5.6.7.8")));
    ASSERT_TRUE(manager.checkGameServer("hk", serverAt("5.6.7.8")));
    manager.detectGameServer("hk", serverAt("5.6.7.8"));
    EXPECT_EQ(manager.gameServerAddress(), "5.6.7.8");
}

TEST_F(DelayDetectionRunTest, AServerWithoutDetectionAddressIsNeverTakenUpAgain)
{
    manager.run();
    const EndPointAdapter server = serverAt("1.2.3.4");
    manager.detectGameServer("tunnel", server);
    manager.onDetectionDstSelected(false, nullptr, server);
    manager.onDetectionDstSelected(false, nullptr, server);
    EXPECT_EQ(manager.gameServerDetectionCount(), 2u);
    manager.detectGameServer("tunnel", serverAt("5.6.7.8"));
    EXPECT_FALSE(manager.checkGameServer("tunnel", server));
    // A found address is remembered: the server's next take-up uses it at once.
    manager.onDetectionDstSelected(true, std::make_shared<EndPointAdapter>(serverAt("5.6.7.1")), serverAt("5.6.7.8"));
    EXPECT_EQ(manager.gameServerDetectionAddress(), "5.6.7.1");
    manager.switchArea("hk", serverAt("5.6.7.8", "hk"));
    EXPECT_EQ(manager.gameServerDetectionCount(), 1u);
    // An empty address pointer counts nothing.
    manager.onDetectionDstSelected(true, nullptr, serverAt("9.9.9.9"));
    EXPECT_EQ(manager.gameServerDetectionCount(), 1u);
}

TEST_F(DelayDetectionRunTest, StopAfterTheRunResetsEverything)
{
    manager.run();
    manager.switchArea("hk", serverAt("1.2.3.4", "hk"));
    EXPECT_TRUE(manager.stop().empty());
    EXPECT_FALSE(manager.isEnable());
    EXPECT_FALSE(manager.isRunning());
    EXPECT_TRUE(manager.currentArea().empty());
    EXPECT_TRUE(manager.gameServerAddress().empty());
    EXPECT_EQ(manager.detectionIndex(), 0u);
}

TEST_F(DelayDetectionRunTest, StartRunsAfterItsDelayAndStopBeforeItCancelsTheRun)
{
    EXPECT_FALSE(manager.start(nullptr, hub));
    EXPECT_FALSE(manager.start(io, nullptr));
    // A stop before the loop took up the start ends it too.
    ASSERT_TRUE(manager.start(io, hub));
    manager.stop();
    io->run();
    EXPECT_FALSE(manager.hasRun());
    io->restart();
    ASSERT_TRUE(manager.start(io, hub));
    io->run_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(manager.hasRun());
    manager.stop();
    // Nothing is left to wait for once the run timer is cancelled, so run() returns at once.
    io->restart();
    io->run();
    EXPECT_FALSE(manager.hasRun());
    // A stop before the run keeps the configuration.
    EXPECT_TRUE(manager.isEnable());

    ASSERT_TRUE(manager.start(io, hub));
    io->restart();
    io->run_for(DelayDetectionManager::kRunDelay + std::chrono::milliseconds(300));
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(manager.currentArea(), "tunnel");
}

TEST(DelayDetectionHandOver, ClientMode2DoesNothing)
{
    Singleton<ClientConfigure>::resetInstance();
    Singleton<ClientConfigure>::instance()->m_mode = 2;
    DelayDetectionManager manager;
    EXPECT_FALSE(manager.start(std::make_shared<boost::asio::io_context>(), std::make_shared<SilentHub>()));
    EXPECT_TRUE(manager.stop().empty());
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
