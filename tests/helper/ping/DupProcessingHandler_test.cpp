// The "dup" operation: a measured delay variance and loss rate choose the KCP duplication count of
// the game's record from the profile's rules, and a long enough run of stable samples raises the
// main record's link-stable flag; the app's operations documents reach it through the registry.
#include "ping/DupProcessingHandler.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/ClientConfigure.h"
#include "ping/ProcessingHandlerManager.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

// Both arguments are pasted in as raw JSON text, so a case controls the value's type as well: 12
// gives a number, while "\"30\"" with its inner quotes gives a string.
std::string sample(const std::string& variance, const std::string& lost)
{
    return R"({"operations":[{"type":"dup","value":{"delayVariance":)" + variance + R"(,"lostRate":)" + lost + "}}]}";
}

class DupHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset before the first config() call, so that the settings below land in a fresh
        // instance and nothing from an earlier test remains.
        Singleton<ClientConfigure>::resetInstance();
        config()->m_gameId = 7;
        config()->m_kcpDup = 1;
        // The handler reads time through this lambda, so a test moves its clock by assigning to
        // now.
        auto owned = std::make_unique<DupProcessingHandler>([this] { return now; });
        // A sample reaches a rule by either threshold: variance 10 or loss 5 asks for 2 copies,
        // variance 20 or loss 10 for 3.
        owned->addRuler(2, false, false, 10.0F, 5.0F);
        owned->addRuler(3, false, false, 20.0F, 10.0F);
        // The rules were added smallest first. Without this sort a variance of 25 would meet the
        // 2-copy rule before the 3-copy one.
        owned->sortRulers(false);
        handler = owned.get();
        // The registry takes the released pointer; handler stays a plain borrowed pointer for
        // reading state.
        registry.registerHandler("dup", owned.release());
    }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }

    static ClientConfigure* config() { return Singleton<ClientConfigure>::instance(); }

    uint32_t now = 1000;
    ProcessingHandlerManager registry;
    DupProcessingHandler* handler = nullptr;
};

struct RuleCase {
    const char* name;
    std::string variance;
    std::string lost;
    uint8_t dup;
};

class DupRuleChoice : public DupHandlerTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(DupRuleChoice, TheLargestCountWhoseThresholdTheSampleReaches)
{
    const RuleCase& c = GetParam();
    ASSERT_EQ(handler->rulers().front().dup, 3) << "evaluated from the largest count down";
    registry.handleOperations(sample(c.variance, c.lost), 0);
    EXPECT_EQ(config()->m_kcpDup, c.dup);
}

// Thresholds are inclusive: a loss of exactly 10.0 gives 3 and exactly 5 gives 2. A variance of 12
// passes 10 but not 20, so it gives 2. The quoted 30 would give 3 if it were converted to a
// number.
INSTANTIATE_TEST_SUITE_P(
    Samples, DupRuleChoice,
    ::testing::Values(RuleCase{"jitter_reaches_second", "12", "0", 2}, RuleCase{"jitter_reaches_first", "25", "0", 3},
                      RuleCase{"loss_reaches_first", "0", "10.0", 3}, RuleCase{"loss_of_five_percent", "1", "5", 2},
                      RuleCase{"none_reached", "1", "1", 1}, RuleCase{"integer_and_fraction_alike", "0", "3.0", 1},
                      RuleCase{"text_reads_as_zero", "\"30\"", "0", 1},
                      RuleCase{"negative_reads_as_zero", "-30", "-1", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DupHandlerTest, CountsAreCappedAndZeroMeansOne)
{
    auto owned = std::make_unique<DupProcessingHandler>();
    owned->addRuler(9, true, false, 50.0F, 50.0F);
    owned->addRuler(0, true, false, 0.0F, 40.0F);
    // Registering under the same name replaces the fixture's handler, so only these two unsorted
    // rules apply.
    registry.registerHandler("dup", owned.release());
    registry.handleOperations(sample("60", "0"), 0);
    EXPECT_EQ(config()->m_kcpDup, 5);
    // Variance 1 and loss 45 both miss the first rule's 50, so the second rule decides through its
    // loss threshold of 40.
    registry.handleOperations(sample("1", "45"), 0);
    EXPECT_EQ(config()->m_kcpDup, 1) << "a rule asking for 0 copies sends one";
}

TEST_F(DupHandlerTest, AFixedCountWithoutKcpStopsAtTheFirstGate)
{
    config()->m_fixedDup = 3;
    kvtest::LogCapture capture;
    // By the rules a variance of 25 means 3 copies, so the count staying at 1 shows that the
    // sample was dropped before any rule was read.
    registry.handleOperations(sample("25", "0"), 0);
    EXPECT_EQ(config()->m_kcpDup, 1);
    EXPECT_EQ(handler->firstSeenTime(), 0u) << "nothing is tracked";
    EXPECT_TRUE(capture.contains("fix kcp dup exist:3"));
    config()->m_enableKcp = true;
    registry.handleOperations(sample("25", "0"), 0);
    EXPECT_EQ(config()->m_kcpDup, 3);
}

TEST_F(DupHandlerTest, OperationsOfOtherTypesAndValuesThatAreNoObjectChangeNothing)
{
    // A variance of 30 would give 3, so an unchanged 1 shows that the near-miss type, the array
    // value and the absent value were all skipped.
    registry.handleOperations(R"({"operations":[{"type":"dupe","value":{"delayVariance":30}},)"
                              R"({"type":"dup","value":[30,0]},{"type":"dup"}]})",
                              0);
    EXPECT_EQ(config()->m_kcpDup, 1);
    EXPECT_EQ(handler->firstSeenTime(), 0u);
    // Two samples in one document: the second decides.
    registry.handleOperations(R"({"operations":[{"type":"dup","value":{"delayVariance":30}},)"
                              R"({"type":"dup","value":{"delayVariance":12}}]})",
                              0);
    EXPECT_EQ(config()->m_kcpDup, 2);
}

TEST_F(DupHandlerTest, TheLinkIsStableOnlyAfterMoreThanTheDeadlineOfStableSamples)
{
    config()->m_kcpAliveDeadline = 30;
    registry.handleOperations(sample("1", "0"), 0); // first seen at 1000
    now = 1030;
    registry.handleOperations(sample("1", "0"), 0);
    // 1030 - 1000 is 30, and the run must be longer than the deadline of 30; one unit later, at
    // 1031, it is.
    EXPECT_FALSE(config()->m_kcpDupRaised) << "exactly the deadline is not enough";
    now = 1031;
    registry.handleOperations(sample("4.9", "0"), 0);
    EXPECT_TRUE(config()->m_kcpDupRaised);
    EXPECT_EQ(handler->stableTime(), 31u);
    // One unstable sample (variance 5 is not below 5) clears it for the handler's lifetime.
    registry.handleOperations(sample("5.0", "0"), 0);
    EXPECT_FALSE(config()->m_kcpDupRaised);
    // Far beyond the deadline, so only the remembered unstable sample can keep the flag down.
    now = 5000;
    registry.handleOperations(sample("1", "0"), 0);
    EXPECT_FALSE(config()->m_kcpDupRaised);
}

TEST_F(DupHandlerTest, AnEmptyRuleListTracksNothing)
{
    registry.registerHandler("dup", new DupProcessingHandler([this] { return now; }));
    // Read back from the registry, because the fixture's handler pointer still refers to the
    // replaced object.
    auto* empty = static_cast<DupProcessingHandler*>(registry.handler("dup"));
    kvtest::LogCapture capture;
    registry.handleOperations(sample("25", "10"), 0);
    EXPECT_TRUE(capture.contains("ruler list is empty"));
    EXPECT_EQ(empty->firstSeenTime(), 0u);
    EXPECT_EQ(config()->m_kcpDup, 1);
}

} // namespace
} // namespace kvproxy
