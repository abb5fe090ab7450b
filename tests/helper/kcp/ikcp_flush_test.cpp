// ikcp_flush: what goes on the wire, in which datagrams, and how often.
#include <gtest/gtest.h>

#include "helper/kcp/KcpCapture.h"
#include "kcp/priv/ikcp_cb.h"

namespace {

using kvproxy::KcpSegmentHeader;
using kvtest::KcpCapture;
using kvtest::kcpSegment;
using kvtest::kcpSegments;

constexpr uint32_t kConv = 0x0A0B0C0D;

// A control segment from the peer: 85 is a CTL PUSH and carries options, 86 is a CTL ACK and is
// sent here without any.
std::vector<uint8_t> ctl(uint8_t cmd, std::vector<uint8_t> options = {})
{
    KcpSegmentHeader h;
    h.conv = kConv;
    h.cmd = cmd;
    h.wnd = 128;
    return kcpSegment(h, std::move(options));
}

// A one-byte data segment from the peer. Its sn and ts matter because the core repeats both in the
// acknowledgement it owes.
std::vector<uint8_t> peerPush(uint32_t sn, uint32_t ts)
{
    KcpSegmentHeader h;
    h.conv = kConv;
    h.cmd = 81;
    h.wnd = 128;
    h.sn = sn;
    h.ts = ts;
    return kcpSegment(h, {'p'});
}

// Lists the commands in wire order, so a comparison checks both which segments share a datagram
// and which comes first.
std::vector<uint8_t> commands(const std::vector<uint8_t>& datagram)
{
    std::vector<uint8_t> cmds;
    for (const auto& seg : kcpSegments(datagram)) {
        cmds.push_back(seg.header.cmd);
    }
    return cmds;
}

// Both an announcement and a message are waiting, yet ikcp_flush does nothing until ikcp_update
// has run once. That is why the flush tests below call ikcp_update first.
TEST(IkcpFlush, NothingGoesOutBeforeTheFirstUpdate)
{
    KcpCapture core(kConv);
    ikcp_setdup(core.kcp(), 3);
    ikcp_send(core.kcp(), "x", 1);
    ikcp_flush(core.kcp());
    EXPECT_TRUE(core.take().empty());
}

TEST(IkcpFlush, ACtlPushAnnouncesDupInADatagramOfItsOwnAtEveryFlushUntilCtlAck)
{
    KcpCapture core(kConv);
    ikcp_update(core.kcp(), 50);
    // take() empties the capture, so whatever the update sent is not counted below.
    core.take();
    ASSERT_EQ(core.input(peerPush(0, 40)), 0); // an acknowledgement is owed: it rides before the push
    ikcp_setdup(core.kcp(), 3);
    ikcp_send(core.kcp(), "data", 4);
    ikcp_flush(core.kcp());
    const auto sent = core.take();
    ASSERT_EQ(sent.size(), 6U); // [ACK, CTL PUSH] x3, then [PUSH] x3
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i], sent[0]);
        EXPECT_EQ(sent[3 + i], sent[3]);
    }
    ASSERT_EQ(commands(sent[0]), (std::vector<uint8_t>{82, 85}));
    // A bare 24-byte ACK, then the CTL PUSH: 24 bytes of header and 3 of options.
    ASSERT_EQ(sent[0].size(), 24U + 27U);
    const std::vector<uint8_t> ctlPush(sent[0].begin() + 24, sent[0].end());
    const auto seg = kcpSegments(ctlPush).at(0);
    EXPECT_EQ(seg.header.len, 3U);
    EXPECT_EQ(seg.header.frg, 0);
    EXPECT_EQ(seg.header.sn, 0U); // sn and ts of the last acknowledgement written in this flush
    EXPECT_EQ(seg.header.ts, 40U);
    // The peer's sn 0 has arrived, so the next one expected is 1.
    EXPECT_EQ(seg.header.una, 1U);
    EXPECT_EQ(std::vector<uint8_t>(seg.data.begin(), seg.data.end()), (std::vector<uint8_t>{1, 1, 3}));
    EXPECT_EQ(commands(sent[3]), (std::vector<uint8_t>{81}));

    // Still pending: the next flush announces again, alone this time.
    ikcp_flush(core.kcp());
    const auto again = core.take();
    ASSERT_EQ(again.size(), 3U);
    // The clock still stands at 50, so the unacknowledged data is not due again; the pending
    // announcement does not wait for a timer.
    EXPECT_EQ(commands(again[0]), (std::vector<uint8_t>{85}));
    EXPECT_EQ(kcpSegments(again[0]).at(0).header.sn, 0U);

    // The peer's CTL ACK ends the announcing, and the next flush has nothing to send.
    ASSERT_EQ(core.input(ctl(86)), 0);
    ikcp_flush(core.kcp());
    EXPECT_TRUE(core.take().empty());
}

TEST(IkcpFlush, AReceivedCtlPushOfOneIsAnsweredByOneCtlAckAndNoPush)
{
    KcpCapture core(kConv);
    ikcp_update(core.kcp(), 50);
    ikcp_setdup(core.kcp(), 2);
    // The count sent is 0, which is adopted as 1. It replaces our own 2, so the CTL ACK goes out
    // in a single copy.
    ASSERT_EQ(core.input(ctl(85, {1, 1, 0})), 0);
    EXPECT_EQ(ikcp_getdup(core.kcp()), 1);
    core.take();
    ikcp_flush(core.kcp());
    const auto sent = core.take();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(commands(sent[0]), (std::vector<uint8_t>{86}));
    EXPECT_EQ(sent[0].size(), 24U);
    ikcp_flush(core.kcp());
    EXPECT_TRUE(core.take().empty()) << "the CTL ACK also dropped our own pending announcement";
}

TEST(IkcpFlush, WithBothControlBitsOnlyTheCtlAckIsSentAndThePushIsForgotten)
{
    KcpCapture core(kConv);
    ikcp_update(core.kcp(), 50);
    ikcp_setdup(core.kcp(), 4);                   // bit 4: announce 4
    ASSERT_EQ(core.input(ctl(85, {1, 1, 2})), 0); // bit 8: owe a CTL ACK, adopt 2
    core.take();
    ikcp_flush(core.kcp());
    const auto sent = core.take();
    // Two copies, not four: the adopted count already applies to the CTL ACK that answers it.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(commands(sent[0]), (std::vector<uint8_t>{86}));
    ikcp_flush(core.kcp());
    EXPECT_TRUE(core.take().empty());
}

TEST(IkcpFlush, WithDupTwoEachDatagramIsRepeatedInPlace)
{
    KcpCapture core(kConv);
    // The last argument turns congestion control off. Otherwise the initial congestion window
    // could hold back some of the three fragments, and one flush would not show them all.
    ikcp_nodelay(core.kcp(), 1, 10, 0, 1);
    ikcp_update(core.kcp(), 50);
    ASSERT_EQ(core.input(ctl(85, {1, 1, 2})), 0); // the peer sets 2: no announcement of ours
    ikcp_flush(core.kcp());                       // send the owed CTL ACK
    core.take();
    // Three MTU-sized fragments need three datagrams.
    const std::vector<char> message(3 * 1376, 'm');
    ASSERT_EQ(ikcp_send(core.kcp(), message.data(), static_cast<int>(message.size())), 0);
    ikcp_flush(core.kcp());
    const auto sent = core.take();
    ASSERT_EQ(sent.size(), 6U);
    for (int d = 0; d < 3; ++d) {
        // Copies are adjacent, in the order 0 0 1 1 2 2; the burst as a whole is not sent twice.
        EXPECT_EQ(sent[2 * d], sent[2 * d + 1]);
        ASSERT_EQ(kcpSegments(sent[2 * d]).size(), 1U);
        EXPECT_EQ(kcpSegments(sent[2 * d]).at(0).header.sn, static_cast<uint32_t>(d));
    }
}

TEST(IkcpFlush, AcknowledgementsFillDatagramsUpToTheMtu)
{
    KcpCapture core(kConv);
    ikcp_setmtu(core.kcp(), 100); // room for four 24-byte acknowledgements
    ikcp_update(core.kcp(), 50);
    core.take();
    for (uint32_t sn = 0; sn < 6; ++sn) {
        ASSERT_EQ(core.input(peerPush(sn, sn)), 0);
    }
    ikcp_flush(core.kcp());
    const auto sent = core.take();
    ASSERT_EQ(sent.size(), 2U);
    // Four acknowledgements take 96 of the 100 bytes and a fifth would need 120, so six are split
    // into 4 and 2.
    EXPECT_EQ(commands(sent[0]), (std::vector<uint8_t>{82, 82, 82, 82}));
    EXPECT_EQ(commands(sent[1]), (std::vector<uint8_t>{82, 82}));
    // All of sn 0 to 5 arrived before the flush, so una is already 6.
    EXPECT_EQ(kcpSegments(sent[1]).at(1).header.una, 6U);
}

TEST(IkcpSend, CutsAMessageIntoAtMost127Fragments)
{
    KcpCapture core(kConv);
    // 50 less the 24-byte header leaves 26 bytes per fragment, so 127 fragments hold 3302 bytes.
    ikcp_setmtu(core.kcp(), 50); // MSS 26
    std::vector<char> message(127 * 26, 'f');
    EXPECT_EQ(ikcp_send(core.kcp(), message.data(), static_cast<int>(message.size())), 0);
    EXPECT_EQ(core.kcp()->snd_queue.size(), 127U);
    // frg counts the fragments still to follow, from 126 down to 0 on the last.
    EXPECT_EQ(core.kcp()->snd_queue.front().header.frg, 126);
    EXPECT_EQ(core.kcp()->snd_queue.back().header.frg, 0);
    message.push_back('g');
    // The 3303rd byte would need a 128th fragment. The message is refused as a whole: the queue
    // keeps its 127 segments and no part of the new message is added.
    EXPECT_EQ(ikcp_send(core.kcp(), message.data(), static_cast<int>(message.size())), -2);
    EXPECT_EQ(core.kcp()->snd_queue.size(), 127U);
    EXPECT_EQ(ikcp_send(core.kcp(), message.data(), -1), -1);
    EXPECT_EQ(ikcp_send(core.kcp(), message.data(), 0), 0);
    // An empty message is valid and takes a segment of its own. The previous last fragment held 26
    // bytes, so a size of 0 shows that a new one was queued.
    EXPECT_EQ(core.kcp()->snd_queue.back().data.size(), 0U);
}

TEST(IkcpSend, ASegmentCutBeforeTheMtuWasLoweredStillGoesOut)
{
    KcpCapture core(kConv);
    ikcp_update(core.kcp(), 50);
    const std::vector<char> message(1376, 'q');
    ASSERT_EQ(ikcp_send(core.kcp(), message.data(), static_cast<int>(message.size())), 0);
    // Lowering the MTU does not cut queued segments again. The 1376 bytes were cut for a larger
    // MTU and leave whole, in a 1400-byte datagram, so output may exceed the current MTU.
    ASSERT_EQ(ikcp_setmtu(core.kcp(), 50), 0);
    core.take();
    ikcp_flush(core.kcp());
    const auto sent = core.take();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].size(), 24U + 1376U);
}

} // namespace
