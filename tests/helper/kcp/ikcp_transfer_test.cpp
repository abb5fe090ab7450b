// Two cores over an impaired in-memory link: messages arrive whole, once and in order whatever the
// link does, duplication saves retransmissions, and the windows hold the sender back.
#include <gtest/gtest.h>

#include "helper/kcp/KcpInvariants.h"
#include "helper/kcp/KcpLink.h"
#include "helper/kcp/KcpMessages.h"

namespace {

using kvtest::KcpImpairment;
using kvtest::KcpLink;

void sendAll(KcpLink& link, KcpLink::Side side, const std::vector<std::vector<uint8_t>>& messages)
{
    for (const auto& message : messages) {
        ASSERT_EQ(
            ikcp_send(link.kcp(side), reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size())),
            0);
    }
}

struct TransferCase {
    const char* name;
    KcpImpairment impairment;
    uint32_t startMs;
    uint8_t dup;
};

class IkcpTransfer : public testing::TestWithParam<TransferCase> {};

TEST_P(IkcpTransfer, DeliversEveryMessageOnceInOrderBothWays)
{
    const TransferCase& c = GetParam();
    KcpLink link(0x5EED, 42, c.startMs);
    link.useTunnelSettings();
    link.impairBoth(c.impairment);
    ikcp_setdup(link.kcp(KcpLink::A), c.dup);
    // Up to three fragments per message, so loss also hits messages half delivered.
    const auto toB = kvtest::randomKcpMessages(300, 4000, 1);
    const auto toA = kvtest::randomKcpMessages(300, 4000, 2);
    sendAll(link, KcpLink::A, toB);
    sendAll(link, KcpLink::B, toA);
    const bool done = link.runUntil(
        [&] {
            return link.received(KcpLink::B).size() >= toB.size() && link.received(KcpLink::A).size() >= toA.size();
        },
        120000);
    ASSERT_TRUE(done) << "B got " << link.received(KcpLink::B).size() << ", A got " << link.received(KcpLink::A).size();
    link.advance(2000); // late repeats must not deliver anything twice
    EXPECT_EQ(link.received(KcpLink::B), toB);
    EXPECT_EQ(link.received(KcpLink::A), toA);
    EXPECT_EQ(ikcp_getdup(link.kcp(KcpLink::B)), c.dup) << "B adopts the count A announced";
    EXPECT_EQ(kvtest::kcpInvariantViolation(link.kcp(KcpLink::A)), "");
    EXPECT_EQ(kvtest::kcpInvariantViolation(link.kcp(KcpLink::B)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, IkcpTransfer,
                         testing::Values(TransferCase{"clean", {0, 0, 5, 0}, 1000, 1},
                                         TransferCase{"loss_10", {0.10, 0, 5, 0}, 1000, 1},
                                         TransferCase{"reordering", {0, 0, 5, 20}, 1000, 1},
                                         TransferCase{"duplication", {0, 0.3, 5, 0}, 1000, 1},
                                         TransferCase{"loss_reorder_duplicate", {0.10, 0.1, 5, 20}, 1000, 1},
                                         TransferCase{"loss_reorder_duplicate_dup3", {0.10, 0.1, 5, 20}, 1000, 3},
                                         TransferCase{"clock_wraps", {0.10, 0.1, 5, 20}, 0xFFFFFFFFU - 3000, 2}),
                         [](const auto& info) { return info.param.name; });

struct DupRun {
    uint64_t retransmissions;
    uint64_t outputCalls;
    uint32_t finishedMs;
};

DupRun runWithDup(int dup, uint32_t seed)
{
    KcpLink link(7, seed);
    link.useTunnelSettings();
    link.impairBoth({0.10, 0, 10, 0});
    ikcp_setdup(link.kcp(KcpLink::A), dup);
    const auto messages = kvtest::randomKcpMessages(1000, 1300, 3);
    sendAll(link, KcpLink::A, messages);
    const uint32_t start = link.now();
    const bool done = link.runUntil([&] { return link.received(KcpLink::B).size() >= messages.size(); }, 300000);
    EXPECT_TRUE(done);
    EXPECT_EQ(link.received(KcpLink::B), messages);
    return {link.counters(KcpLink::A).retransmissions, link.counters(KcpLink::A).outputCalls, link.now() - start};
}

TEST(IkcpDup, UnderTenPercentLossDuplicationSavesMostRetransmissions)
{
    for (uint32_t seed : {11U, 12U, 13U}) {
        const DupRun plain = runWithDup(1, seed);
        const DupRun doubled = runWithDup(2, seed);
        // With each datagram sent twice both ways, a segment needs a resend only when both copies
        // of it, or of its acknowledgement, are lost: about 2% instead of about 19%.
        EXPECT_GT(plain.retransmissions, 100U) << "seed " << seed;
        EXPECT_LT(doubled.retransmissions * 4, plain.retransmissions) << "seed " << seed;
        EXPECT_LE(doubled.finishedMs, plain.finishedMs) << "seed " << seed;
        // The price: about twice the datagrams.
        EXPECT_GT(doubled.outputCalls, plain.outputCalls * 3 / 2) << "seed " << seed;
    }
}

TEST(IkcpWindow, TheSendWindowBoundsWhatIsInFlight)
{
    KcpLink link(9, 1);
    link.useTunnelSettings();
    link.impairBoth({0, 0, 50, 0}); // no acknowledgement comes back before the window is used up
    sendAll(link, KcpLink::A, kvtest::randomKcpMessages(100, 100, 4));
    link.advance(40);
    EXPECT_EQ(link.counters(KcpLink::A).dataSends, 32U);
    ikcp_wndsize(link.kcp(KcpLink::A), 64, 0);
    link.advance(5);
    EXPECT_EQ(link.counters(KcpLink::A).dataSends, 64U);
}

TEST(IkcpWindow, ThePeersReceiveWindowBoundsWhatIsInFlight)
{
    KcpLink link(9, 1);
    link.useTunnelSettings();
    link.impairBoth({0, 0, 50, 0});
    ikcp_wndsize(link.kcp(KcpLink::A), 256, 0);
    sendAll(link, KcpLink::A, kvtest::randomKcpMessages(300, 100, 4));
    link.advance(40);
    EXPECT_EQ(link.counters(KcpLink::A).dataSends, 128U) << "the peer's announced window before any reply";
}

TEST(IkcpWindow, AStalledReaderClosesTheWindowAndTheSenderProbesUntilItOpens)
{
    KcpLink link(9, 5);
    link.useTunnelSettings();
    link.impairBoth({0, 0, 5, 0});
    link.setReading(KcpLink::B, false);
    const auto messages = kvtest::randomKcpMessages(400, 100, 6);
    sendAll(link, KcpLink::A, messages);
    link.advance(1000);
    EXPECT_EQ(link.kcp(KcpLink::B)->rcv_queue.size(), 128U);
    EXPECT_EQ(link.kcp(KcpLink::A)->rmt_wnd, 0U);
    const uint64_t sentWhenClosed = link.counters(KcpLink::A).dataSends;
    EXPECT_EQ(link.segmentsSent(KcpLink::A, 83), 0U);

    // A closed window is asked about after 7 s, then with growing pauses; data waits meanwhile.
    link.advance(7100);
    EXPECT_EQ(link.segmentsSent(KcpLink::A, 83), 1U);
    EXPECT_EQ(link.segmentsSent(KcpLink::B, 84), 1U) << "B answers the window ask";
    link.advance(10000);
    EXPECT_EQ(link.segmentsSent(KcpLink::A, 83), 2U);
    EXPECT_LT(link.counters(KcpLink::A).dataSends - sentWhenClosed, 10U);

    // Reading again reopens the window at once: B announces it without being asked.
    link.setReading(KcpLink::B, true);
    ASSERT_TRUE(link.runUntil([&] { return link.received(KcpLink::B).size() >= messages.size(); }, 5000));
    EXPECT_EQ(link.received(KcpLink::B), messages);
}

TEST(IkcpWindow, WithoutTheCongestionWindowOffSlowStartBeginsAtOneSegment)
{
    KcpLink link(9, 1);
    link.impairBoth({0, 0, 50, 0});
    sendAll(link, KcpLink::A, kvtest::randomKcpMessages(50, 100, 7));
    link.advance(300); // three flushes at the default 100 ms interval, no acknowledgement yet
    EXPECT_EQ(link.counters(KcpLink::A).dataSends, 1U);
    link.advance(300);
    EXPECT_GT(link.counters(KcpLink::A).dataSends, 2U);
}

} // namespace
