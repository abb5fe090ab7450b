// A peer that closes its window: the persist timer, its probes and its splits (RFC 9293 3.8.6.1,
// RFC 1122 4.2.2.17), and the retransmission timer that must keep running while data is in flight.
#include "helper/lwip/TcpTestSegments.h"

namespace kvtest {
namespace {

using TcpPersistTest = TcpSegmentsTest;

constexpr uint32_t kSlowTickMs = 500;

// The peer announces a zero window with a one-byte segment the application consumes.
void closeWindow(TcpPeerFlow& flow)
{
    flow.setWindow(0);
    flow.sendData({'z'});
}

std::vector<TcpSegment> withData(const std::vector<TcpSegment>& segs)
{
    std::vector<TcpSegment> out;
    for (const TcpSegment& s : segs) {
        if (!s.data.empty()) {
            out.push_back(s);
        }
    }
    return out;
}

// Nothing in flight and a zero window: only the persist timer can learn that the window opened.
// Each probe carries the next byte to send, and the probes back off along 3, 6, 12, 24, 48, 96,
// 120 slow ticks while the peer keeps answering with a zero window.
TEST_F(TcpPersistTest, ZeroWindowIsProbedWithTheNextByteAndBacksOff)
{
    TcpPeerFlow flow(*m_peer, 46000);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    closeWindow(flow);
    const uint32_t first = pcb->snd_nxt;
    ASSERT_EQ(write(pcb, pattern(100, 'a')), ERR_OK);
    EXPECT_TRUE(withData(m_peer->takeFor(flow.port())).empty()) << "the window is closed";

    const uint32_t expectedGapTicks[] = {6, 12, 24, 48, 96, 120, 120};
    uint32_t last = 0;
    for (size_t probe = 0; probe <= std::size(expectedGapTicks); ++probe) {
        std::vector<TcpSegment> probes;
        uint32_t at = 0;
        while (probes.empty() && m_peer->nowMs() < 600000) {
            m_peer->advance(TcpTestPeer::kTimerMs);
            probes = withData(m_peer->takeFor(flow.port()));
            at = m_peer->nowMs();
        }
        ASSERT_EQ(probes.size(), 1u) << "probe " << probe;
        EXPECT_EQ(probes[0].seq, first);
        EXPECT_EQ(probes[0].data, Bytes{'a'}) << "a probe carries the first unsent byte";
        if (probe > 0) {
            EXPECT_EQ(at - last, expectedGapTicks[probe - 1] * kSlowTickMs) << "probe " << probe;
        }
        last = at;
        // The receiver drops the byte and answers with its zero window.
        flow.sendAckOf(first);
    }
    EXPECT_TRUE(m_errors.empty());
}

// A zero window while data is in flight leaves the retransmission timer running; once it moves the
// data back, probes start at the first unacknowledged byte, never beyond the hole. A peer that
// stays silent gets the connection aborted.
TEST_F(TcpPersistTest, ZeroWindowWithDataInFlightKeepsRetransmittingUntilAbort)
{
    TcpPeerFlow flow(*m_peer, 46001);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    const uint32_t first = pcb->snd_nxt;
    ASSERT_EQ(write(pcb, pattern(8000)), ERR_OK);
    const auto inFlight = withData(flow.take());
    ASSERT_GE(inFlight.size(), 2u);
    ASSERT_LT(pcb->snd_nxt - first, 8000u) << "the congestion window holds some data back";
    // The first segment is acknowledged with a closed window; then the peer is silent.
    const uint32_t hole = first + static_cast<uint32_t>(inFlight[0].data.size());
    flow.setWindow(0);
    flow.sendAckOf(hole);

    size_t sent = 0;
    while (m_errors.empty() && m_peer->nowMs() < 900000) {
        m_peer->advance(TcpTestPeer::kTimerMs);
        for (const TcpSegment& s : withData(m_peer->takeFor(flow.port()))) {
            ++sent;
            EXPECT_EQ(s.seq, hole) << "nothing may come from beyond the first unacknowledged byte";
        }
    }
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(m_errors, std::vector<err_t>{ERR_ABRT});
}

// After a probe byte is acknowledged and the peer offers a window smaller than the rest of the
// segment, the persist timer splits from the first unacknowledged byte: what leaves is new data,
// and the whole stream arrives.
TEST_F(TcpPersistTest, SplitAfterAnAcknowledgedProbeSendsNewData)
{
    TcpPeerFlow flow(*m_peer, 46002);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    closeWindow(flow);
    const uint32_t first = pcb->snd_nxt;
    const Bytes data = pattern(100, 'a');
    ASSERT_EQ(write(pcb, data), ERR_OK);
    const auto probe = flow.waitForData(5000);
    ASSERT_EQ(withData(probe).size(), 1u);
    ASSERT_EQ(flow.rcvNxt(), first + 1) << "the peer takes the probe byte";

    // Window of one byte for a few rounds, then wide open.
    flow.setWindow(1);
    flow.sendAck();
    for (int round = 0; round < 40 && flow.received().size() < data.size() && m_errors.empty(); ++round) {
        const uint32_t before = flow.rcvNxt();
        for (const TcpSegment& s : withData(flow.waitForData(30000))) {
            EXPECT_GT(s.seq + s.data.size(), before) << "a segment of acknowledged bytes only";
        }
        if (round == 3) {
            flow.setWindow(65535);
        }
        flow.sendAck();
    }
    EXPECT_EQ(flow.received(), data);
    EXPECT_TRUE(m_errors.empty());
}

// A persist split of a segment carrying PSH and FIN gives both to the remainder only.
TEST_F(TcpPersistTest, SplitMovesPshAndFinToTheRemainder)
{
    TcpPeerFlow flow(*m_peer, 46003);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    closeWindow(flow);
    ASSERT_EQ(write(pcb, pattern(100)), ERR_OK);
    ASSERT_EQ(tcp_close(pcb), ERR_OK);
    EXPECT_TRUE(withData(flow.take()).empty());
    flow.setWindow(40);
    flow.sendAck();

    const auto head = withData(flow.waitForData(5000));
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(head[0].data.size(), 40u);
    EXPECT_EQ(head[0].flags, TCP_ACK);
    flow.setWindow(1000);
    flow.sendAck();
    const auto rest = withData(flow.take());
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].data.size(), 60u);
    EXPECT_EQ(rest[0].flags, TCP_ACK | TCP_PSH | TCP_FIN);
    EXPECT_TRUE(flow.finReceived());
}

} // namespace
} // namespace kvtest
