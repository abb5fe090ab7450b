/*
 * Checks a printf-style logger by giving it a callback that collects finished lines. A message
 * reaches the callback only between init and shutdown and only if its level passes the threshold;
 * it then arrives as one string with timestamp, tag, level and newline. Most tests use the
 * fixture's own logger, while the macro test goes through the process-wide singleton and has to
 * shut it down itself.
 */
#include "common/FarloLog.h"

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

// Each test gets a fresh logger object so that init counts and callbacks do not leak across tests.
class FarloLogTest : public ::testing::Test {
protected:
    // The callback from initCapturing holds this fixture and m_lines is destroyed before m_log, so
    // the callback is dropped here while both still exist.
    void TearDown() override { m_log.shutdown(); }

    void initCapturing()
    {
        m_log.init([this](const std::string& line) { m_lines.push_back(line); });
    }

    FarloLog m_log;
    std::vector<std::string> m_lines;
};

TEST_F(FarloLogTest, NothingIsDeliveredBeforeInitOrAfterShutdown)
{
    m_log.error("a.cpp", 1, "before %d", 1);
    initCapturing();
    m_log.shutdown();
    m_log.error("a.cpp", 2, "after %d", 2);
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(FarloLogTest, LineHasFullPatternAndNoSourceLocation)
{
    initCapturing();
    m_log.warn("secret_file.cpp", 4242, "hello %s", "world");
    ASSERT_EQ(m_lines.size(), 1u);
    // Milliseconds take exactly three digits, and the level is spelled out as "warning". The
    // newline belongs to the delivered line, so a callback need not add one.
    const std::regex shape(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[proxy\] \[warning\] hello world\n$)");
    EXPECT_TRUE(std::regex_match(m_lines[0], shape)) << m_lines[0];
    EXPECT_EQ(m_lines[0].find("secret_file"), std::string::npos);
    EXPECT_EQ(m_lines[0].find("4242"), std::string::npos);
}

TEST_F(FarloLogTest, LevelsFilterAndNameLines)
{
    initCapturing();
    m_log.trace("f", 1, "t");
    m_log.debug("f", 1, "d");
    m_log.info("f", 1, "i");
    m_log.error("f", 1, "e");
    // With no setLevel call the threshold is info: trace and debug are dropped, info and error
    // remain.
    ASSERT_EQ(m_lines.size(), 2u);
    EXPECT_NE(m_lines[0].find("[info] i"), std::string::npos);
    EXPECT_NE(m_lines[1].find("[error] e"), std::string::npos);

    m_log.setLevel(FarloLog::Debug);
    m_log.debug("f", 1, "d2");
    ASSERT_EQ(m_lines.size(), 3u);
    EXPECT_NE(m_lines[2].find("[debug] d2"), std::string::npos);
    m_log.setLevel(99); // past "off": nothing passes, nothing breaks
    m_log.error("f", 1, "x");
    EXPECT_EQ(m_lines.size(), 3u);
}

TEST_F(FarloLogTest, EnabledFollowsInitShutdownAndLevel)
{
    // Without init even an error counts as disabled, so callers can use enabled() alone to decide
    // whether a line is worth building.
    EXPECT_FALSE(m_log.enabled(FarloLog::Err));
    initCapturing();
    EXPECT_TRUE(m_log.enabled(FarloLog::Info));
    EXPECT_FALSE(m_log.enabled(FarloLog::Debug));
    m_log.setLevel(FarloLog::Debug);
    EXPECT_TRUE(m_log.enabled(FarloLog::Debug));
    m_log.setLevel(99);
    EXPECT_FALSE(m_log.enabled(FarloLog::Critical));
    m_log.shutdown();
    EXPECT_FALSE(m_log.enabled(FarloLog::Err));
}

TEST(FarloLogMacros, FilteredLineDoesNotEvaluateItsArguments)
{
    FarloLog* log = Singleton<FarloLog>::instance();
    std::vector<std::string> lines;
    // The macros write to the singleton, so the callback goes there. It refers to the local
    // vector, hence the shutdown before this test returns.
    log->init([&lines](const std::string& line) { lines.push_back(line); });
    int evaluated = 0;
    auto costly = [&evaluated] {
        ++evaluated;
        return "text";
    };
    // The level is tested before the arguments are evaluated, so costly() is not run. An argument
    // with a side effect would therefore act only when its line passes the filter.
    KV_LOG_DEBUG("filtered %s", costly());
    EXPECT_EQ(evaluated, 0);
    KV_LOG_INFO("kept %s", costly());
    EXPECT_EQ(evaluated, 1);
    log->shutdown();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept text"), std::string::npos);
}

TEST_F(FarloLogTest, SecondInitKeepsFirstCallbackUntilShutdown)
{
    initCapturing();
    std::vector<std::string> other;
    // An init on a running logger does not replace the callback: "one" goes to m_lines and other
    // stays empty. Only after shutdown does a new init take effect, as "two" shows.
    m_log.init([&](const std::string& line) { other.push_back(line); });
    m_log.info("f", 1, "one");
    EXPECT_EQ(m_lines.size(), 1u);
    EXPECT_TRUE(other.empty());

    m_log.shutdown();
    m_log.init([&](const std::string& line) { other.push_back(line); });
    m_log.info("f", 1, "two");
    EXPECT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(other.size(), 1u);
}

TEST_F(FarloLogTest, LongMessageIsCutTo4095Characters)
{
    initCapturing();
    const std::string text(5000, 'x');
    m_log.info("f", 1, "%s", text.c_str());
    ASSERT_EQ(m_lines.size(), 1u);
    const std::string& line = m_lines[0];
    // Seven is the length of "[info] " with its space, so start is the first character of the
    // message. The cut applies to the message alone, not to the prefix, and the newline is added
    // after it.
    const size_t start = line.find("[info] ") + 7;
    EXPECT_EQ(line.size() - start, 4096u); // 4,095 characters and the newline
    EXPECT_EQ(line.back(), '\n');
}

TEST(FarloLogLevelFromName, Table)
{
    // Names match in upper case only and in full: "debug", "WARNING" and the empty name all fall
    // back to 2, the level of INFO. TRACE shares 1 with DEBUG, and FATAL shares 4 with ERROR.
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"DEBUG", 1}, {"TRACE", 1}, {"INFO", 2},  {"WARN", 3}, {"ERR", 4},
        {"ERROR", 4}, {"FATAL", 4}, {"debug", 2}, {"", 2},     {"WARNING", 2},
    };
    for (const auto& [name, level] : cases) {
        EXPECT_EQ(FarloLog::levelFromName(name), level) << name;
    }
}

TEST_F(FarloLogTest, ConcurrentCallsDeliverWholeLinesAndSurviveShutdown)
{
    // Counted atomically since the callback can run on several writer threads; the assertions are
    // left to the main thread after the joins.
    std::atomic<int> broken{0};
    m_log.init([&](const std::string& line) {
        if (line.find("[proxy] [info] line ") == std::string::npos || line.back() != '\n') {
            ++broken;
        }
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            // Writers end at the stop flag or after 20,000 lines, whichever comes first, so the
            // loop is bounded either way.
            for (int i = 0; !stop && i < 20000; ++i) {
                m_log.info("f", 1, "line %d from %d", i, t);
            }
        });
    }
    // init/shutdown racing log calls must not crash or tear lines.
    for (int i = 0; i < 50; ++i) {
        m_log.shutdown();
        m_log.init([&](const std::string& line) {
            if (line.back() != '\n') {
                ++broken;
            }
        });
    }
    stop = true;
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(broken.load(), 0);
}

} // namespace
} // namespace kvproxy
