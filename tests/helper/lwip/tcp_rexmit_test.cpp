// Retransmission: fast retransmit and recovery after three duplicate ACKs (RFC 5681 3.2) with
// its congestion window, and the time-out with its exponential back-off (RFC 6298 5.5).
#include "helper/lwip/TcpTestSegments.h"
#include "support/TcpInvariants.h"

namespace kvtest {
namespace {

using TcpRexmitTest = TcpSegmentsTest;

std::vector<TcpSegment> dataSegments(std::vector<TcpSegment> segs)
{
    segs.erase(std::remove_if(segs.begin(), segs.end(), [](const TcpSegment& s) { return s.data.empty(); }),
               segs.end());
    return segs;
}

TEST_F(TcpRexmitTest, ThirdDuplicateAckRetransmitsAndSetsTheCongestionWindow)
{
    TcpPeerFlow flow(*m_peer, 50000);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    const uint16_t mss = pcb->mss;
    ASSERT_EQ(mss, 1460);
    const uint32_t start = pcb->snd_nxt;
    ASSERT_EQ(write(pcb, pattern(8 * mss)), ERR_OK);
    ASSERT_EQ(dataSegments(m_peer->takeFor(flow.port())).size(), 3u) << "initial window of 4380 bytes";

    // The first segment arrives, the second is lost: every later one draws a duplicate ACK.
    const uint32_t lost = start + mss;
    flow.sendAckOf(lost);
    ASSERT_FALSE(dataSegments(m_peer->takeFor(flow.port())).empty());
    const uint16_t cwndBefore = pcb->cwnd;
    for (int dup = 1; dup <= 2; ++dup) {
        flow.sendAckOf(lost);
        EXPECT_TRUE(dataSegments(m_peer->takeFor(flow.port())).empty()) << "duplicate " << dup;
    }
    flow.sendAckOf(lost);
    // The lost segment goes first; the inflated window may let new data follow it.
    const auto rexmit = dataSegments(m_peer->takeFor(flow.port()));
    ASSERT_FALSE(rexmit.empty());
    EXPECT_EQ(rexmit[0].seq, lost);
    EXPECT_EQ(rexmit[0].data.size(), mss);
    const uint16_t ssthresh = static_cast<uint16_t>(std::max<int>(std::min<int>(cwndBefore, 65535) / 2, 2 * mss));
    EXPECT_EQ(pcb->ssthresh, ssthresh);
    EXPECT_EQ(pcb->cwnd, ssthresh + 3 * mss);

    // Each further duplicate inflates the window by one segment; no second retransmission.
    flow.sendAckOf(lost);
    EXPECT_EQ(pcb->cwnd, ssthresh + 4 * mss);
    for (const TcpSegment& s : dataSegments(m_peer->takeFor(flow.port()))) {
        EXPECT_NE(s.seq, lost);
    }
    // The retransmission is acknowledged: recovery ends with cwnd = ssthresh (one segment acked is
    // too little for congestion avoidance to grow it in the same step).
    flow.sendAckOf(lost + mss);
    EXPECT_EQ(pcb->cwnd, ssthresh);
}

// Fast retransmit moves the lost segment to the unsent queue, but the peer's window (shrunk to
// 100 bytes) keeps it there; then the time-out moves the rest of the flight back. The queue must
// stay in sequence order, so that the lost bytes go first and the stream completes.
TEST_F(TcpRexmitTest, TimeoutAfterAHeldFastRetransmitKeepsTheQueueInOrder)
{
    TcpPeerFlow flow(*m_peer, 50002);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    const Bytes data = pattern(8 * 1460);
    ASSERT_EQ(write(pcb, data), ERR_OK);
    m_peer->takeFor(flow.port()); // all three segments are lost
    const uint32_t lost = pcb->lastack;
    flow.setWindow(100);
    for (int i = 0; i < 4; ++i) {
        flow.sendAckOf(lost); // a window update, then three duplicates
    }
    ASSERT_TRUE(pcb->flags & TF_INFR) << "fast retransmit ran";
    EXPECT_EQ(tcpInvariantViolation(), "");
    for (int round = 0; round < 200 && flow.received().size() < data.size() && m_errors.empty(); ++round) {
        flow.waitForData(60000);
        EXPECT_EQ(tcpInvariantViolation(), "") << "round " << round;
        if (round == 5) {
            flow.setWindow(65535);
        }
        flow.sendAck();
    }
    EXPECT_EQ(flow.received(), data);
    EXPECT_TRUE(m_errors.empty());
}

// A silent peer: each time-out retransmits the first unacknowledged segment and doubles the
// time-out (capped at a shift of 7); after 12 retransmissions the connection is aborted.
TEST_F(TcpRexmitTest, TimeoutsBackOffExponentiallyUntilAbort)
{
    TcpPeerFlow flow(*m_peer, 50001);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    const uint32_t base = static_cast<uint32_t>((pcb->sa >> 3) + pcb->sv); // slow ticks
    const uint32_t first = pcb->snd_nxt;
    ASSERT_EQ(write(pcb, pattern(100)), ERR_OK);
    ASSERT_EQ(dataSegments(flow.take()).size(), 1u);

    std::vector<uint32_t> times;
    while (m_errors.empty() && m_peer->nowMs() < 3600000) {
        m_peer->advance(TcpTestPeer::kTimerMs);
        for (const TcpSegment& s : dataSegments(m_peer->takeFor(flow.port()))) {
            EXPECT_EQ(s.seq, first);
            times.push_back(m_peer->nowMs());
        }
    }
    EXPECT_EQ(m_errors, std::vector<err_t>{ERR_ABRT});
    ASSERT_EQ(times.size(), 12u);
    for (size_t k = 1; k < times.size(); ++k) {
        const uint32_t shift = std::min<uint32_t>(static_cast<uint32_t>(k), 7);
        EXPECT_EQ(times[k] - times[k - 1], (base << shift) * 500) << "gap before retransmission " << k + 1;
    }
}

} // namespace
} // namespace kvtest
