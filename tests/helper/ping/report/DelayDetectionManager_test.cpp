#include "ping/report/DelayDetectionManager.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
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

} // namespace
} // namespace kvproxy
