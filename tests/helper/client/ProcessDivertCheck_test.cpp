/*
 * Puts each process-divert fixture through the add check and then the delete check, comparing the
 * verdict and the log lines of both. The two verdicts are separate columns because the checks can
 * disagree on one document: add_no_rules is refused as an add and accepted as a delete. A refused
 * document must also say why, so its row lists the exact error lines.
 */
#include "client/ProcessDivertCheck.h"

#include <gtest/gtest.h>

#include "helper/client/ConfigFixtures.h"

namespace kvproxy {
namespace {

struct CheckCase {
    const char* fixture;
    bool addAccepted;
    // Kept apart from delLines because the wording can differ even when both refuse: for no_cn2
    // the add logs "process add divert config" where the delete logs "process divert config".
    std::vector<std::string> addLines;
    bool delAccepted;
    std::vector<std::string> delLines;
};

const CheckCase kCases[] = {
    {"add_game7", true, {}, true, {}},
    // The delete does not look at the split-flow rules.
    {"add_no_rules",
     false,
     {"error: divert config don't have dns object", "error: check divert config failed"},
     true,
     {}},
    {"no_cn2_download",
     false,
     {"error: process add divert config don't have cn2 download ip"},
     false,
     {"error: process divert config don't have cn2 download ip"}},
    {"no_cn2",
     false,
     {"error: process add divert config don't have cn2 ip"},
     false,
     {"error: process divert config don't have cn2 ip"}},
    {"server_ip_string",
     false,
     {"error: process divert config don't have server ip"},
     false,
     {"error: process divert config don't have server ip"}},
    {"divert_game_id_string",
     false,
     {"error: process divert config don't have game id"},
     false,
     {"error: process divert config don't have game id"}},
    {"no_divert",
     false,
     {"error: vpn divert config don't have divert object"},
     false,
     {"error: vpn divert config don't have divert object"}},
};

class ProcessDivertCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ProcessDivertCheckTest, AddAndDeleteChecks)
{
    const CheckCase& c = GetParam();
    const std::string text = kvtest::readFixture(std::string("process/") + c.fixture + ".json");
    {
        // The inner scope ends this capture before the next one is made, so each check is compared
        // with its own lines only.
        kvtest::LogCapture capture(FarloLog::Debug);
        EXPECT_EQ(checkAddProcessDivertConfig(text), c.addAccepted);
        EXPECT_EQ(kvtest::levelledLines(capture), c.addLines);
    }
    kvtest::LogCapture capture(FarloLog::Debug);
    EXPECT_EQ(checkDelProcessDivertConfig(text), c.delAccepted);
    EXPECT_EQ(kvtest::levelledLines(capture), c.delLines);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProcessDivertCheckTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

} // namespace
} // namespace kvproxy
