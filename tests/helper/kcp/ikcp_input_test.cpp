// ikcp_input: what a datagram from the peer may do to a block, including hostile ones.
#include <gtest/gtest.h>

#include "helper/kcp/KcpCapture.h"
#include "helper/kcp/KcpInvariants.h"
#include "kcp/priv/ikcp_cb.h"

namespace {

using kvproxy::KcpSegmentHeader;
using kvtest::concat;
using kvtest::KcpCapture;
using kvtest::kcpSegment;

constexpr uint32_t kConv = 0x11223344;

// Builds the peer's header with a window of 128. The ts keeps its default, so a test that depends
// on time must set it itself.
KcpSegmentHeader header(uint8_t cmd, uint32_t sn = 0, uint32_t una = 0, uint32_t conv = kConv)
{
    KcpSegmentHeader h;
    h.conv = conv;
    h.cmd = cmd;
    h.wnd = 128;
    h.sn = sn;
    h.una = una;
    return h;
}

// frg is the number of fragments that follow this one, so the default 0 makes a complete message.
// Another conv makes a segment of a foreign conversation.
std::vector<uint8_t> push(uint32_t sn, std::vector<uint8_t> data, uint8_t frg = 0, uint32_t conv = kConv)
{
    KcpSegmentHeader h = header(81, sn, 0, conv);
    h.frg = frg;
    return kcpSegment(h, std::move(data));
}

// Sends sn 0 at time 100 and leaves it unacknowledged.
void putOneSegmentInFlight(KcpCapture& core)
{
    ikcp_nodelay(core.kcp(), 1, 10, 1, 1);
    ikcp_send(core.kcp(), "x", 1);
    // The first update sends the queued message and so moves it to snd_buf, where it waits for an
    // ACK.
    ikcp_update(core.kcp(), 100);
    // A failed ASSERT leaves this helper only; the calling test would carry on.
    ASSERT_EQ(core.kcp()->snd_buf.size(), 1U);
}

// A datagram that must be refused. The result is -1 for a missing header or a foreign
// conversation, -2 for a length beyond the data and -3 for an unknown command.
struct BadCase {
    const char* name;
    std::vector<uint8_t> datagram;
    int result;
    size_t acceptedBefore; // messages taken from segments before the bad one
};

class IkcpInputRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(IkcpInputRefuses, WithThePublishedCodeAndKeepsWhatCameBefore)
{
    const BadCase& c = GetParam();
    KcpCapture core(kConv);
    EXPECT_EQ(core.input(c.datagram), c.result);
    // Segments are handled one by one and nothing is rolled back, so a good first segment stays
    // even though the call fails. Being in order and unfragmented, it has already moved on to
    // rcv_queue.
    EXPECT_EQ(core.kcp()->rcv_queue.size(), c.acceptedBefore);
    EXPECT_EQ(kvtest::kcpInvariantViolation(core.kcp()), "");
}

// Byte 4 is the command, right after the four bytes of conv.
std::vector<uint8_t> withCmd(std::vector<uint8_t> bytes, uint8_t cmd)
{
    bytes[4] = cmd;
    return bytes;
}

// Overwrites len, little-endian in bytes 20 to 23, and leaves the payload as it is, so the header
// can claim more than is there.
std::vector<uint8_t> withLen(std::vector<uint8_t> bytes, uint32_t len)
{
    for (int i = 0; i < 4; ++i) {
        bytes[20 + i] = static_cast<uint8_t>(len >> (8 * i));
    }
    return bytes;
}

// Commands 80 and 87 lie just outside the accepted 81 to 86. In second_length_past the first
// segment is whole, while the second claims 9 bytes and has 1: the result is -2 with one message
// kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, IkcpInputRefuses,
    testing::Values(BadCase{"empty", {}, -1, 0}, BadCase{"shorter_than_a_header", std::vector<uint8_t>(23, 0), -1, 0},
                    BadCase{"other_conversation", push(0, {1}, 0, kConv + 1), -1, 0},
                    BadCase{"second_segment_other_conversation", concat({push(0, {1}), push(1, {2}, 0, 7)}), -1, 1},
                    BadCase{"length_past_datagram", withLen(push(0, {1, 2}), 3), -2, 0},
                    BadCase{"length_near_4g", withLen(push(0, {1, 2}), 0xFFFFFFFF), -2, 0},
                    BadCase{"second_length_past", concat({push(0, {1}), withLen(push(1, {2}), 9)}), -2, 1},
                    BadCase{"command_80", withCmd(push(0, {1}), 80), -3, 0},
                    BadCase{"command_87", withCmd(push(0, {1}), 87), -3, 0},
                    BadCase{"second_command_bad", concat({push(0, {1}), withCmd(push(1, {2}), 200)}), -3, 1}),
    [](const auto& info) { return info.param.name; });

TEST(IkcpInput, TrailingBytesShorterThanAHeaderAreIgnored)
{
    KcpCapture core(kConv);
    std::vector<uint8_t> datagram = push(0, {'a'});
    datagram.insert(datagram.end(), 23, 0xEE);
    // 23 bytes cannot hold a header, so reading ends with success once a segment was taken. The
    // same 23 bytes alone are refused with -1, as the table above shows.
    EXPECT_EQ(core.input(datagram), 0);
    char out[8];
    EXPECT_EQ(ikcp_recv(core.kcp(), out, sizeof out), 1);
}

TEST(IkcpInput, DataOutsideTheReceiveWindowIsDroppedButAcknowledgedInside)
{
    KcpCapture core(kConv);
    // sn 127 is the last slot of a 128-segment window at rcv_nxt 0; 128 is past it.
    ASSERT_EQ(core.input(concat({push(127, {1}), push(128, {2}), push(0xFFFFFFFF, {3})})), 0);
    // Just sn 127 is stored. sn 128 is neither stored nor acknowledged, so the peer has to send it
    // again; 0xFFFFFFFF counts as -1, one before rcv_nxt, and is acknowledged without being
    // stored.
    EXPECT_EQ(core.kcp()->rcv_buf.size(), 1U);
    ASSERT_EQ(core.kcp()->acklist.size(), 2U); // 127, and the old sn -1 (its ACK may have been lost)
    EXPECT_EQ(core.kcp()->acklist[0].first, 127U);
    EXPECT_EQ(core.kcp()->acklist[1].first, 0xFFFFFFFFU);
    EXPECT_EQ(kvtest::kcpInvariantViolation(core.kcp()), "");
}

TEST(IkcpInput, RepeatedAndReorderedDataJoinsOnce)
{
    KcpCapture core(kConv);
    ASSERT_EQ(core.input(concat({push(2, {'c'}, 0), push(1, {'b'}, 1), push(2, {'c'}, 0)})), 0);
    // sn 1 and 2 are here, but the message starts at sn 0 (frg 2), so there is nothing to read
    // yet.
    EXPECT_EQ(ikcp_peeksize(core.kcp()), -1);
    // sn 0 closes the gap and lets all three join, while sn 1 is now a repeat and must not add a
    // second 'b'.
    ASSERT_EQ(core.input(concat({push(0, {'a'}, 2), push(1, {'b'}, 1)})), 0);
    char out[8] = {};
    ASSERT_EQ(ikcp_recv(core.kcp(), out, sizeof out), 3);
    // The zeroed buffer supplies the terminator that the string comparison needs; ikcp_recv
    // reported 3 bytes.
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(ikcp_recv(core.kcp(), out, sizeof out), -1);
    EXPECT_EQ(kvtest::kcpInvariantViolation(core.kcp()), "");
}

TEST(IkcpInput, AnAckOfUnsentSequenceNumbersChangesNothing)
{
    KcpCapture core(kConv);
    putOneSegmentInFlight(core);
    // Only sn 0 was sent, so an ACK for 5 matches nothing. Both ACKs carry una 0, so the
    // cumulative acknowledgement cannot be what frees the segment.
    ASSERT_EQ(core.input(kcpSegment(header(82, 5, 0))), 0);
    EXPECT_EQ(core.kcp()->snd_buf.size(), 1U);
    ASSERT_EQ(core.input(kcpSegment(header(82, 0, 0))), 0);
    EXPECT_TRUE(core.kcp()->snd_buf.empty());
    // With nothing left in flight, snd_una moves up to the next number to send.
    EXPECT_EQ(core.kcp()->snd_una, 1U);
}

TEST(IkcpInput, AHostileTimestampKeepsTheRtoInRange)
{
    KcpCapture core(kConv);
    ikcp_send(core.kcp(), "x", 1);
    // 0x7FFFFFF0 less the ACK's ts of 0 is 2147483632 ms, just within a signed 32-bit value, so
    // the sample still counts as positive.
    ikcp_update(core.kcp(), 0x7FFFFFF0);
    KcpSegmentHeader ack = header(82, 0, 0);
    ack.ts = 0; // an RTT sample close to 2^31 ms
    ASSERT_EQ(core.input(kcpSegment(ack)), 0);
    ikcp_send(core.kcp(), "y", 1);
    // A second huge sample follows, so the estimate is tested with one large value already in it
    // as well as from its initial state.
    ikcp_update(core.kcp(), 0x7FFFFFF4);
    ack.sn = 1;
    ASSERT_EQ(core.input(kcpSegment(ack)), 0);
    // 60000 ms is the upper limit of the timeout; arithmetic that wrapped would give some other
    // value, perhaps a negative one.
    EXPECT_EQ(core.kcp()->rx_rto, 60000);
    EXPECT_EQ(kvtest::kcpInvariantViolation(core.kcp()), "");
}

// Options of a CTL PUSH and their effect. The test starts from a count of 2, so a dup of 2 with
// ackOwed false means that the options changed nothing.
struct CtlCase {
    const char* name;
    std::vector<uint8_t> options;
    uint8_t dup;
    bool ackOwed;
};

class IkcpInputCtlPush : public testing::TestWithParam<CtlCase> {};

TEST_P(IkcpInputCtlPush, AdoptsThePeersCountAndOwesACtlAck)
{
    const CtlCase& c = GetParam();
    KcpCapture core(kConv);
    ikcp_setdup(core.kcp(), 2);
    // ikcp_setdup left bit 4 set for our own announcement. Clearing it first makes the last check
    // show whether the input itself sets that bit.
    core.kcp()->probe = 0;
    ASSERT_EQ(core.input(kcpSegment(header(85), c.options)), 0);
    EXPECT_EQ(ikcp_getdup(core.kcp()), c.dup);
    // Bit 8 means that a CTL ACK is owed to the peer, bit 4 that our own count is still to be
    // announced.
    EXPECT_EQ((core.kcp()->probe & 8) != 0, c.ackOwed);
    EXPECT_EQ(core.kcp()->probe & 4, 0U) << "an adopted count is not announced back";
}

// An adopted count is brought into 1 to 5, so 0 becomes 1 and 9 becomes 5. Without a usable count,
// as in {1, 4, 3}, which claims 4 value bytes and has 1, the old count stays and no CTL ACK is
// owed.
INSTANTIATE_TEST_SUITE_P(
    Cases, IkcpInputCtlPush,
    testing::Values(CtlCase{"count_four", {1, 1, 4}, 4, true}, CtlCase{"zero_is_one", {1, 1, 0}, 1, true},
                    CtlCase{"above_five_is_five", {1, 1, 9}, 5, true},
                    CtlCase{"other_entry_first", {2, 2, 0xAA, 0xBB, 1, 1, 4}, 4, true},
                    CtlCase{"shorter_than_an_entry", {1}, 2, false}, CtlCase{"entry_past_data", {1, 4, 3}, 2, false},
                    CtlCase{"length_zero_entry", {1, 0}, 2, false}, CtlCase{"unknown_type", {9, 1, 3}, 2, false}),
    [](const auto& info) { return info.param.name; });

TEST(IkcpInput, ACtlPushAndAnAckInOneDatagramAreBothTaken)
{
    KcpCapture core(kConv);
    putOneSegmentInFlight(core);
    // The CTL PUSH comes first, so input must go on past it to reach the ACK that frees the
    // segment in flight.
    ASSERT_EQ(core.input(concat({kcpSegment(header(85), {1, 1, 3}), kcpSegment(header(82, 0, 0))})), 0);
    EXPECT_EQ(ikcp_getdup(core.kcp()), 3);
    EXPECT_TRUE(core.kcp()->snd_buf.empty());
}

TEST(IkcpInput, DataAfterACtlPushStartsRightAfterItsOptions)
{
    KcpCapture core(kConv);
    // The CTL PUSH's len covers five option bytes; the PUSH after them must be read from there.
    ASSERT_EQ(core.input(concat({kcpSegment(header(85), {7, 3, 1, 1, 5}), push(0, {'z'})})), 0);
    // The inner 1, 1, 5 looks like a count of 5 but is the value of the type 7 entry, whose length
    // is 3. It is skipped as a whole and the count stays at its default of 1.
    EXPECT_EQ(ikcp_getdup(core.kcp()), 1);
    char out[4];
    EXPECT_EQ(ikcp_recv(core.kcp(), out, sizeof out), 1);
    EXPECT_EQ(out[0], 'z');
}

TEST(IkcpInput, ACtlAckClearsBothControlBits)
{
    KcpCapture core(kConv);
    ikcp_setdup(core.kcp(), 3);
    // ikcp_setdup has set bit 4; adding bit 8 by hand makes both pending, and 12 is the mask of
    // the two.
    core.kcp()->probe |= 8;
    ASSERT_EQ(core.input(kcpSegment(header(86))), 0);
    EXPECT_EQ(core.kcp()->probe & 12, 0U);
    // The CTL ACK ends the announcement but leaves the count itself in force.
    EXPECT_EQ(ikcp_getdup(core.kcp()), 3);
}

TEST(IkcpInput, ControlSegmentsCarryWindowAndCumulativeAck)
{
    KcpCapture core(kConv);
    putOneSegmentInFlight(core);
    // una 1 confirms everything before sn 1, which frees sn 0 without an ACK segment. The window
    // of 17 differs from the helper's usual 128, so the value seen must come from this segment.
    KcpSegmentHeader ack = header(86, 0, 1);
    ack.wnd = 17;
    ASSERT_EQ(core.input(kcpSegment(ack)), 0);
    EXPECT_EQ(core.kcp()->rmt_wnd, 17U);
    EXPECT_TRUE(core.kcp()->snd_buf.empty());
}

} // namespace

namespace {

// Where keepLine stores its lines. It points to a local of the running test and owns nothing;
// keepLine does not check for null, so it must be set before the core can log.
std::vector<std::string>* g_lines = nullptr;

void keepLine(const char* line, ikcpcb*, void*)
{
    g_lines->emplace_back(line);
}

TEST(IkcpLog, ControlLinesAndOneOutputLinePerDatagramWhateverTheRepeats)
{
    std::vector<std::string> lines;
    g_lines = &lines;
    KcpCapture core(kConv);
    ikcp_setlog(core.kcp(), keepLine, IKCP_LOG_IN_DATA | IKCP_LOG_OUTPUT);
    KcpSegmentHeader pushHeader = header(85, 7);
    pushHeader.ts = 9;
    ASSERT_EQ(core.input(kcpSegment(pushHeader, {1, 1, 3})), 0);
    ASSERT_EQ(core.input(kcpSegment(header(86, 8))), 0);
    ikcp_update(core.kcp(), 10);
    // The exact match also shows that the update sent nothing: the CTL ACK had cleared what was
    // owed, so there is no output line.
    EXPECT_EQ(lines, (std::vector<std::string>{"input cmd ctl push: sn=7 ts=9", "input cmd ctl ack: sn=8 ts=0"}));
    lines.clear();
    // The peer's CTL ACK also cleared the one we owed; its next CTL PUSH is owed one again.
    ASSERT_EQ(core.input(kcpSegment(pushHeader, {1, 1, 3})), 0);
    lines.clear();
    ikcp_flush(core.kcp());
    EXPECT_EQ(core.take().size(), 3U);
    // Three copies of the bare 24-byte CTL ACK leave, as the adopted count is 3, but the datagram
    // is logged once.
    EXPECT_EQ(lines, (std::vector<std::string>{"[RO] 24 bytes"}));
    // `lines` ends with this test, so the global must not keep pointing to it.
    g_lines = nullptr;
}

} // namespace
