/*
 * Checks small system helpers: percentage rounding, the default DNS server for a product line,
 * random numbers and the current directory. The DNS test also goes through the shared
 * configuration object, which it changes and then restores.
 */
#include "common/SystemInfo.h"

#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"

namespace kvproxy {
namespace {

TEST(SystemInfo, PercentRoundsHalfAwayFromZero)
{
    // A zero total gives 0 instead of dividing by it. Halves move away from zero: 1 of 8 is 12.5
    // and gives 13, and -12.5 gives -13.
    EXPECT_EQ(0, percentOf(5, 0));
    EXPECT_EQ(1, percentOf(1, 200));
    EXPECT_EQ(0, percentOf(1, 400));
    EXPECT_EQ(13, percentOf(1, 8));
    EXPECT_EQ(33, percentOf(1, 3));
    EXPECT_EQ(-13, percentOf(-1, 8));
    EXPECT_EQ(100, percentOf(7, 7));
}

TEST(SystemInfo, DefaultDnsServerByProductLine)
{
    EXPECT_EQ("8.8.8.8", defaultDnsServerFor("corvane-mac"));
    EXPECT_EQ("8.8.8.8", defaultDnsServerFor("mirtlake-box"));
    // The match is exact, so other case, a missing suffix or a trailing blank falls back to the
    // other server.
    for (const char* other : {"corvane-MAC", "mirtlake", "", "corvane-mac "}) {
        EXPECT_EQ("119.29.29.29", defaultDnsServerFor(other)) << other;
    }
    auto* config = Singleton<ClientConfigure>::instance();
    // A copy, not a reference, since the member is overwritten next. The configuration is shared
    // by the whole process, so later tests need the old value back.
    const std::string saved = config->defaultConfig().m_productLineType;
    config->defaultConfig().m_productLineType = "corvane-pc";
    EXPECT_EQ("8.8.8.8", getDefaultDnsServer());
    config->defaultConfig().m_productLineType = saved;
}

TEST(SystemInfo, RandomAndDirectory)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 16; ++i) {
        seen.insert(randomU32());
    }
    EXPECT_GT(seen.size(), 8u); // independent draws practically never repeat
    char cwd[2048];
    // Fatal on failure, because the buffer would hold no valid path for the comparison below.
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    EXPECT_EQ(cwd, getCurrentDirectory());
    EXPECT_TRUE(isProcessRunning("anything"));
}

} // namespace
} // namespace kvproxy
