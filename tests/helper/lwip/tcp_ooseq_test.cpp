// Segments that arrive out of order, FINs among them: what is queued, what is delivered when the
// gap closes, and where the stream ends.
#include "helper/lwip/TcpTestSegments.h"

namespace kvtest {
namespace {

struct Piece {
    uint32_t offset; // from the first byte after the peer's SYN
    uint16_t len;
    bool fin;
};

struct OoseqCase {
    const char* name;
    std::vector<Piece> arrivals;
    uint32_t expectBytes; // delivered in order, from offset 0
    bool expectFin;
};

class TcpOoseqTest : public TcpSegmentsTest, public ::testing::WithParamInterface<OoseqCase> {};

TEST_P(TcpOoseqTest, GapClosesIntoOneStream)
{
    const OoseqCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 51000);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    const Bytes stream = pattern(1000);
    for (const Piece& piece : c.arrivals) {
        TcpSegment s = flow.segment(TCP_ACK | (piece.fin ? TCP_FIN : 0));
        s.seq = 1001 + piece.offset;
        s.data.assign(stream.begin() + piece.offset, stream.begin() + piece.offset + piece.len);
        send(s);
    }
    m_peer->advance(TcpTestPeer::kTimerMs); // a delayed ACK goes out
    const auto sent = flow.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(m_appData, Bytes(stream.begin(), stream.begin() + c.expectBytes));
    EXPECT_EQ(m_appFins, c.expectFin ? 1 : 0);
    EXPECT_EQ(sent.back().ack, 1001 + c.expectBytes + (c.expectFin ? 1 : 0));
    EXPECT_EQ(pcb->state, c.expectFin ? CLOSE_WAIT : ESTABLISHED);
    EXPECT_EQ(pcb->ooseq, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, TcpOoseqTest,
    ::testing::Values(
        // The FIN waits behind the gap and counts once the gap is filled.
        OoseqCase{"finBehindGap", {{100, 100, true}, {0, 100, false}}, 200, true},
        OoseqCase{"finBehindTwoGaps", {{200, 100, true}, {0, 100, false}, {100, 100, false}}, 300, true},
        // Nothing is queued behind a queued FIN.
        OoseqCase{"dataAfterQueuedFinIgnored", {{100, 100, true}, {300, 100, false}, {0, 100, false}}, 200, true},
        // A longer segment with the same start replaces the queued one, FIN and all.
        OoseqCase{"longerSegmentTakesTheFin", {{100, 50, false}, {100, 100, true}, {0, 100, false}}, 200, true},
        // An in-order FIN ends the stream: what was queued beyond it is dropped.
        OoseqCase{"inOrderFinDropsTheQueue", {{300, 100, false}, {0, 100, true}}, 100, true},
        // The peer's stream ends at its FIN: a later segment reaching past a queued FIN is cut there,
        // whether it arrives in order or is queued itself.
        OoseqCase{"inOrderSegmentOverAQueuedFin", {{100, 100, true}, {0, 300, false}}, 200, true},
        OoseqCase{"queuedSegmentOverAQueuedFin", {{200, 100, true}, {100, 300, false}, {0, 100, false}}, 300, true},
        OoseqCase{"noFin", {{100, 100, false}, {0, 100, false}}, 200, false},
        // A segment that fills the gap between two queued ones from inside the first: the first is
        // cut where the new one starts, so every byte is delivered once.
        OoseqCase{"overlapCutsThePredecessor",
                  {{100, 100, false}, {400, 100, false}, {150, 250, false}, {0, 100, false}},
                  500,
                  false},
        // One that also reaches into its successor is cut where that one starts.
        OoseqCase{"overlapIsCutAtTheSuccessor",
                  {{100, 100, false}, {400, 100, false}, {150, 300, false}, {0, 100, false}},
                  500,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

using TcpOoseqWindowTest = TcpSegmentsTest;

// The application reads nothing until 5840 bytes of window are left; an out-of-order segment whose
// FIN lies 1000 bytes beyond that window is cut at the window and loses its FIN: once the gap is
// filled the application has the bytes up to the window and no end of stream.
TEST_F(TcpOoseqWindowTest, AFinBeyondTheWindowNeverReachesTheApplication)
{
    TcpPeerFlow flow(*m_peer, 51001);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    m_appConsumes = false;
    const uint32_t shrink = pcb->rcv_wnd - 5840;
    const Bytes stream = pattern(shrink + 6840);
    auto piece = [&](uint32_t offset, uint32_t len, uint8_t extra) {
        TcpSegment s = flow.segment(TCP_ACK | extra);
        s.seq = 1001 + offset;
        s.data.assign(stream.begin() + offset, stream.begin() + offset + len);
        send(s);
    };
    for (uint32_t offset = 0; offset < shrink; offset += 1000) {
        piece(offset, std::min<uint32_t>(1000, shrink - offset), 0);
    }
    ASSERT_EQ(pcb->rcv_wnd, 5840u);
    piece(shrink + 5000, 1840, TCP_FIN); // ends 1000 bytes past the window
    for (uint32_t offset = shrink; offset < shrink + 5000; offset += 1000) {
        piece(offset, 1000, 0);
    }
    m_peer->advance(TcpTestPeer::kTimerMs);
    EXPECT_EQ(m_appData, Bytes(stream.begin(), stream.begin() + shrink + 5840));
    EXPECT_EQ(m_appFins, 0);
    EXPECT_EQ(pcb->state, ESTABLISHED);
    const auto sent = flow.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().ack, 1001u + shrink + 5840u);
}

} // namespace
} // namespace kvtest
