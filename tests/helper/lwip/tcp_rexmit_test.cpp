// Retransmission: fast retransmit and recovery after three duplicate ACKs (RFC 5681 3.2) with
// its congestion window, and the time-out with its exponential back-off (RFC 6298 5.5).
#include <map>
#include <set>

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

// The base time-out of the connection, in slow ticks.
int rtoBase(const struct tcp_pcb* pcb)
{
    return (pcb->sa >> 3) + pcb->sv;
}

// After a time-out the peer acknowledges the data: the retransmission count starts over, so the
// next loss backs off from the start again (and twelve separate losses never add up to an abort).
TEST_F(TcpRexmitTest, AnAckAfterATimeoutStartsTheBackOffOver)
{
    TcpPeerFlow flow(*m_peer, 50003);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(write(pcb, pattern(100)), ERR_OK);
    ASSERT_EQ(dataSegments(flow.take()).size(), 1u); // lost
    ASSERT_EQ(dataSegments(flow.waitForData(60000)).size(), 1u);
    EXPECT_EQ(pcb->nrtx, 1);
    flow.sendAck();
    EXPECT_EQ(pcb->nrtx, 0);

    // New data, lost twice: the second time-out is twice the first, as on a fresh connection.
    const int base = rtoBase(pcb);
    ASSERT_EQ(write(pcb, pattern(100)), ERR_OK);
    ASSERT_EQ(dataSegments(flow.take()).size(), 1u);
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_EQ(dataSegments(flow.waitForData(60000, &first)).size(), 1u);
    ASSERT_EQ(dataSegments(flow.waitForData(60000, &second)).size(), 1u);
    EXPECT_EQ(second - first, static_cast<uint32_t>(base << 1) * 500);
}

// A window update (same ACK, a larger window) is no duplicate ACK: four of them while data is in
// flight retransmit nothing and start no fast recovery.
TEST_F(TcpRexmitTest, WindowUpdatesAreNotDuplicateAcks)
{
    TcpPeerFlow flow(*m_peer, 50004);
    struct tcp_pcb* pcb = open(flow, 10000);
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(write(pcb, pattern(3 * 1460)), ERR_OK);
    ASSERT_EQ(dataSegments(m_peer->takeFor(flow.port())).size(), 3u);
    const uint32_t lastack = pcb->lastack;
    for (uint16_t wnd : {12000, 14000, 16000, 18000}) {
        flow.setWindow(wnd);
        flow.sendAckOf(lastack);
        EXPECT_TRUE(dataSegments(m_peer->takeFor(flow.port())).empty()) << "window " << wnd;
    }
    EXPECT_EQ(pcb->snd_wnd, 18000u);
    EXPECT_EQ(pcb->dupacks, 0);
    EXPECT_FALSE(pcb->flags & TF_INFR);
}

// Two losses eight segments apart: the first is fast-retransmitted on its third duplicate ACK, its
// ACK (a partial one) ends that recovery, and the second loss is fast-retransmitted on its own third
// duplicate ACK instead of waiting for the time-out.
TEST_F(TcpRexmitTest, EachOfTwoLossesIsFastRetransmittedOnItsOwn)
{
    TcpPeerFlow flow(*m_peer, 50005);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    const uint16_t mss = pcb->mss;
    // Slow start, each segment acknowledged on its own, until twelve segments fit the flight.
    for (int round = 0; round < 40 && (pcb->cwnd < 12 * mss || pcb->unacked != nullptr); ++round) {
        if (pcb->cwnd < 12 * mss) {
            ASSERT_EQ(write(pcb, pattern(4 * mss)), ERR_OK);
        }
        for (const TcpSegment& s : dataSegments(m_peer->takeFor(flow.port()))) {
            flow.sendAckOf(s.seq + static_cast<uint32_t>(s.data.size()));
        }
    }
    ASSERT_EQ(pcb->unacked, nullptr);
    ASSERT_GE(pcb->cwnd, 12 * mss);
    m_peer->takeFor(flow.port());
    ASSERT_EQ(write(pcb, pattern(12 * mss)), ERR_OK);
    const std::vector<TcpSegment> flight = dataSegments(m_peer->takeFor(flow.port()));
    ASSERT_EQ(flight.size(), 12u);
    const uint32_t firstLoss = flight[0].seq;
    const uint32_t secondLoss = flight[8].seq;

    // Segments 1 to 7 arrive: seven duplicates, the third retransmits the first loss.
    for (int dup = 1; dup <= 7; ++dup) {
        flow.sendAckOf(firstLoss);
        const auto sent = dataSegments(m_peer->takeFor(flow.port()));
        if (dup == 3) {
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent[0].seq, firstLoss);
        }
    }
    ASSERT_TRUE(pcb->flags & TF_INFR);
    for (int later = 9; later < 12; ++later) {
        flow.sendAckOf(firstLoss); // the segments after the second loss
    }
    // The retransmission arrives: a partial ACK up to the second loss.
    flow.sendAckOf(secondLoss);
    EXPECT_FALSE(pcb->flags & TF_INFR) << "the partial ACK ends fast recovery";
    ASSERT_EQ(write(pcb, pattern(8 * mss)), ERR_OK); // new data fills the freed window
    m_peer->takeFor(flow.port());
    for (int dup = 1; dup <= 3; ++dup) {
        flow.sendAckOf(secondLoss);
        const auto sent = dataSegments(m_peer->takeFor(flow.port()));
        if (dup < 3) {
            EXPECT_TRUE(sent.empty()) << "duplicate " << dup;
        } else {
            ASSERT_FALSE(sent.empty()) << "the second loss waits for the time-out";
            EXPECT_EQ(sent[0].seq, secondLoss);
        }
    }
}

// Karn's rule. The peer acknowledged 700 of the head segment's 1460 bytes and keeps sending a few
// bytes a second, each carrying that same ACK, while every retransmission of ours is lost: the
// time-out backs off as with a silent peer, and the connection stays up.
TEST_F(TcpRexmitTest, AcksThatAcknowledgeNothingNewLeaveTheBackOffAlone)
{
    TcpPeerFlow flow(*m_peer, 50006);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(write(pcb, pattern(1460)), ERR_OK);
    const auto first = dataSegments(flow.take());
    ASSERT_EQ(first.size(), 1u);
    const uint32_t head = first[0].seq;
    m_peer->advance(TcpTestPeer::kTimerMs);
    flow.sendAckOf(head + 700);
    const int base = rtoBase(pcb);

    std::vector<uint32_t> times;
    for (uint32_t ms = 0; ms < 60000 && m_errors.empty(); ms += TcpTestPeer::kTimerMs) {
        m_peer->advance(TcpTestPeer::kTimerMs);
        if (ms % 1000 == 0) {
            TcpSegment s = flow.segment(TCP_ACK | TCP_PSH, pattern(10));
            s.ack = head + 700;
            flow.send(s);
        }
        for (const TcpSegment& s : dataSegments(m_peer->takeFor(flow.port()))) {
            EXPECT_EQ(s.seq, head);
            times.push_back(m_peer->nowMs());
        }
    }
    EXPECT_TRUE(m_errors.empty()) << "aborted";
    ASSERT_GE(times.size(), 3u);
    for (size_t k = 1; k < times.size(); ++k) {
        const uint32_t shift = std::min<uint32_t>(static_cast<uint32_t>(k), 7);
        EXPECT_EQ(times[k] - times[k - 1], static_cast<uint32_t>(base << shift) * 500)
            << "before retransmission " << k + 1;
    }
}

// Karn's rule: the original segment's ACK arriving just after its retransmission gives no RTT
// sample (timed from the retransmission it would be far too short and pull the estimate down).
TEST_F(TcpRexmitTest, TheAckOfARetransmittedSegmentGivesNoRttSample)
{
    TcpPeerFlow flow(*m_peer, 50007);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    // A first sample of one and a half seconds.
    ASSERT_EQ(write(pcb, pattern(100)), ERR_OK);
    flow.take();
    m_peer->advance(1500);
    flow.sendAck();
    const int16_t sa = pcb->sa;
    const int16_t sv = pcb->sv;

    ASSERT_EQ(write(pcb, pattern(100)), ERR_OK);
    ASSERT_EQ(dataSegments(flow.take()).size(), 1u);
    ASSERT_EQ(dataSegments(flow.waitForData(60000)).size(), 1u);
    m_peer->advance(TcpTestPeer::kTimerMs);
    flow.sendAck(); // the late ACK of the first transmission
    EXPECT_EQ(pcb->sa, sa);
    EXPECT_EQ(pcb->sv, sv);
    EXPECT_EQ(pcb->rto, (sa >> 3) + sv);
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

// The receiving end of a download for the tests below: it takes what arrives in order, holds
// what arrives early, drops the first transmission of the sequence numbers it is told to lose,
// and acknowledges every data segment at once (duplicates while a hole stays open).
class LossyReceiver {
public:
    LossyReceiver(TcpPeerFlow& flow, uint32_t start) : m_flow(flow), m_start(start) {}

    void lose(uint32_t seq) { m_lost.insert(seq); }
    void loseEverything(bool on) { m_loseAll = on; }
    const Bytes& received() const { return m_received; }
    uint32_t rcvNxt() const { return m_start + static_cast<uint32_t>(m_received.size()); }

    // Handles the data segments the stack sent; returns them, lost ones included, in the order sent.
    std::vector<TcpSegment> receive(TcpTestPeer& peer)
    {
        std::vector<TcpSegment> sent = dataSegments(peer.takeFor(m_flow.port()));
        for (const TcpSegment& s : sent) {
            if (m_loseAll || m_lost.erase(s.seq) > 0) {
                continue;
            }
            const uint32_t offset = s.seq - m_start;
            if (offset + s.data.size() > m_received.size()) {
                m_early.emplace(offset, s.data);
            }
            while (!m_early.empty() && m_early.begin()->first <= m_received.size()) {
                const auto first = m_early.begin();
                const size_t skip = m_received.size() - first->first;
                if (skip < first->second.size()) {
                    m_received.insert(m_received.end(), first->second.begin() + static_cast<std::ptrdiff_t>(skip),
                                      first->second.end());
                }
                m_early.erase(first);
            }
            m_flow.sendAckOf(rcvNxt());
        }
        return sent;
    }

private:
    TcpPeerFlow& m_flow;
    const uint32_t m_start;
    std::set<uint32_t> m_lost;
    bool m_loseAll = false;
    // Segments that arrived ahead of a hole, by their offset in the stream.
    std::map<uint32_t, Bytes> m_early;
    Bytes m_received;
};

// The queue of unacknowledged segments through a partial acknowledgement, a fast retransmission
// of its head, new data sent behind the flight, a time-out that takes the whole flight back, and
// new data again: after every step the queue is in order and its kept last segment is its end, new
// segments leave in order behind the flight, and the peer ends with every byte written, once.
TEST_F(TcpRexmitTest, TheFlightStaysInOrderThroughLossesAndNewData)
{
    TcpPeerFlow flow(*m_peer, 50010);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    const uint16_t mss = pcb->mss;
    LossyReceiver peer(flow, pcb->snd_nxt);
    Bytes written;
    const auto writeMore = [&](size_t segments) {
        const Bytes more = pattern(segments * mss, static_cast<uint8_t>(written.size() / mss));
        written.insert(written.end(), more.begin(), more.end());
        return write(pcb, more);
    };
    uint32_t highest = pcb->snd_nxt; // the end of the newest data sent so far
    const auto step = [&](const char* what) {
        for (const TcpSegment& s : peer.receive(*m_peer)) {
            const uint32_t end = s.seq + static_cast<uint32_t>(s.data.size());
            if (TCP_SEQ_GT(end, highest)) {
                EXPECT_EQ(s.seq, highest) << what << ": new data leaves in order, behind the flight";
                highest = end;
            }
        }
        EXPECT_EQ(tcpInvariantViolation(), "") << what;
    };

    // Slow start until a flight of twelve segments fits.
    for (int round = 0; round < 40 && pcb->cwnd < 12 * mss; ++round) {
        ASSERT_EQ(writeMore(4), ERR_OK);
        step("slow start");
    }
    ASSERT_GE(pcb->cwnd, 12 * mss);
    step("slow start");
    ASSERT_EQ(pcb->unacked, nullptr);

    // Ten segments; the third is lost: two are acknowledged (a partial acknowledgement of the
    // flight), seven duplicates follow and the third of them retransmits the head.
    const uint32_t flight = pcb->snd_nxt;
    peer.lose(flight + 2 * mss);
    ASSERT_EQ(writeMore(10), ERR_OK);
    step("loss in the flight");
    ASSERT_TRUE(pcb->flags & TF_INFR) << "fast retransmit ran";
    ASSERT_NE(pcb->unacked, nullptr);
    EXPECT_EQ(lwip_ntohl(pcb->unacked->tcphdr->seqno), flight + 2 * mss) << "the retransmission heads the queue";

    // New data while the retransmission is on its way: it goes behind the flight.
    ASSERT_EQ(writeMore(3), ERR_OK);
    step("new data during recovery");
    ASSERT_EQ(writeMore(2), ERR_OK);
    step("more new data");
    EXPECT_EQ(peer.rcvNxt(), pcb->snd_nxt) << "the retransmission filled the hole";

    // A whole flight lost: the time-out takes it back to the unsent queue and sends it again.
    peer.loseEverything(true);
    ASSERT_EQ(writeMore(6), ERR_OK);
    step("flight lost");
    ASSERT_NE(pcb->unacked, nullptr);
    peer.loseEverything(false);
    for (int tick = 0; tick < 240 && pcb->nrtx == 0; ++tick) {
        m_peer->advance(TcpTestPeer::kTimerMs);
    }
    ASSERT_GT(pcb->nrtx, 0) << "the time-out retransmitted";
    ASSERT_EQ(writeMore(4), ERR_OK);
    step("after the time-out");
    for (int round = 0; round < 40 && peer.received().size() < written.size() && m_errors.empty(); ++round) {
        m_peer->advance(TcpTestPeer::kTimerMs);
        tcp_output(pcb);
        step("recovery after the time-out");
    }
    EXPECT_EQ(peer.received().size(), written.size());
    EXPECT_TRUE(peer.received() == written) << "every byte once, in order";
    EXPECT_EQ(pcb->unacked, nullptr);
    EXPECT_TRUE(m_errors.empty());
}

} // namespace
} // namespace kvtest
