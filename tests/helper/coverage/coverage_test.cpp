/*
 * Feeds JSON commands to the coverage handler and checks both its return code and what it logs.
 * Start, stop and flush answer 1, 2 and 3, and an unknown operation answers 4. Input that is not a
 * coverage command at all answers 0 silently, so other messages can pass through the same handler.
 */
#include "coverage/coverage.h"

#include <string>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace kvproxy {
namespace {

struct CoverageCase {
    std::string name;
    std::string json;
    uint32_t code;
    std::string logged; // the one error line expected, or empty for none
};

class CoverageCommandTest : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(CoverageCommandTest, AnswersAndLogs)
{
    const CoverageCase& c = GetParam();
    // Must exist before the handler runs, or its lines would be missed.
    kvtest::LogCapture log(FarloLog::Trace);
    EXPECT_EQ(handleCoverageCommand(c.json), c.code);
    const auto messages = log.messages();
    if (c.logged.empty()) {
        EXPECT_TRUE(messages.empty()) << log.text();
    } else {
        // Fatal, because messages[0] is read next and would not exist in an empty list.
        ASSERT_EQ(messages.size(), 1u) << log.text();
        EXPECT_EQ(messages[0], c.logged);
        // The severity is looked up in the full text, since the message itself does not include
        // it.
        EXPECT_NE(log.text().find("[error] "), std::string::npos) << log.text();
    }
}

// Start answers 1 even with a missing or non-text gcov_prefix, so only the logged line reveals the
// problem. Operation names are case-sensitive. A leading UTF-8 byte order mark is skipped, and an
// object wrapped in an array is not searched.
INSTANTIATE_TEST_SUITE_P(
    Rows, CoverageCommandTest,
    ::testing::Values(
        CoverageCase{"Flush", R"({"coverage": {"operation": "flush"}})", 3, ""},
        CoverageCase{"StartWithPrefix", R"({"coverage": {"operation": "start", "gcov_prefix": "/tmp/c"}})", 1, ""},
        CoverageCase{"StartWithoutPrefix", R"({"coverage": {"operation": "start"}})", 1,
                     "start coverage: not found gcov_prefix"},
        CoverageCase{"StartWithNumberPrefix", R"({"coverage": {"operation": "start", "gcov_prefix": 5}})", 1,
                     "start coverage: invalid type of gcov_prefix"},
        CoverageCase{"Stop", R"({"coverage": {"operation": "stop"}})", 2, ""},
        CoverageCase{"StopIsCaseSensitive", R"({"coverage": {"operation": "Stop"}})", 4,
                     "coverage: not supported Stop"},
        CoverageCase{"WithByteOrderMark", "\xEF\xBB\xBF{\"coverage\": {\"operation\": \"flush\"}}", 3, ""},
        CoverageCase{"CoverageNotObject", R"({"coverage": true})", 0, ""},
        CoverageCase{"OperationNotText", R"({"coverage": {"operation": 2}})", 0, ""},
        CoverageCase{"NoOperation", R"({"coverage": {}})", 0, ""},
        CoverageCase{"GameOperations", R"({"gameId": 1, "operations": []})", 0, ""},
        CoverageCase{"RootArray", R"([{"coverage": {"operation": "flush"}}])", 0, ""},
        CoverageCase{"NotJson", "coverage flush", 0, ""}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kvproxy
