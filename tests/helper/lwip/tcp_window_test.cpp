// The peer's window and the acceptability of its ACKs: which segments may move the send window
// (RFC 9293 3.10.7.4) and which ACKs are dropped (RFC 5961 5.2).
#include "helper/lwip/TcpTestSegments.h"
#include "lwip/stats.h"

namespace kvtest {
namespace {

// One segment from the peer, relative to the connection's numbers after the handshake.
struct PeerStep {
    uint32_t seqOffset; // from the client's first sequence number after the SYN
    uint16_t dataLen;
    int32_t ackOffset; // from the stack's first sequence number after its SYN
    uint16_t wnd;
};

struct WindowCase {
    const char* name;
    std::vector<PeerStep> steps;
    bool expectSentAtOnce; // a 100-byte write afterwards leaves at once
};

class TcpWindowRuleTest : public TcpSegmentsTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(TcpWindowRuleTest, WindowComesOnlyFromNewerAcceptableSegments)
{
    const WindowCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 47000);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    for (const PeerStep& step : c.steps) {
        TcpSegment s = flow.segment(TCP_ACK, pattern(step.dataLen));
        s.seq = 1001 + step.seqOffset;
        s.ack = m_serverIsn + 1 + static_cast<uint32_t>(step.ackOffset);
        s.wnd = step.wnd;
        send(s);
    }
    m_peer->take();
    ASSERT_EQ(write(pcb, pattern(100)), ERR_OK);
    bool sent = false;
    for (const TcpSegment& s : flow.take()) {
        sent = sent || !s.data.empty();
    }
    EXPECT_EQ(sent, c.expectSentAtOnce);
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, TcpWindowRuleTest,
    ::testing::Values(
        // SND.WL1 = SEG.SEQ and SND.WL2 = SEG.ACK: a pure window update, taken also when it shrinks.
        WindowCase{"pureUpdateCloses", {{0, 0, 0, 0}}, false},
        WindowCase{"pureUpdateOpens", {{0, 1, 0, 0}, {1, 0, 0, 1000}}, true},
        // A late duplicate of an older segment carries an older window: it must not reopen it.
        WindowCase{"lateDuplicateKeepsItClosed", {{0, 10, 0, 65535}, {10, 10, 0, 0}, {0, 10, 0, 65535}}, false},
        // A newer segment is taken whatever its window.
        WindowCase{"newerSegmentCloses", {{0, 10, 0, 65535}, {10, 10, 0, 0}}, false},
        // An ACK for data never sent moves nothing, so a real update afterwards is taken.
        WindowCase{"ackBeyondSndNxtIgnored", {{0, 0, 1000, 0}, {0, 0, 0, 65535}}, true},
        WindowCase{"ackBeyondSndNxtCannotClose", {{0, 0, 1000, 0}}, true},
        // An ACK far below anything in flight is no window update either.
        WindowCase{"ackFarBelowIgnored", {{0, 0, -70000, 0}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct AckCase {
    const char* name;
    int32_t ackOffset; // from the stack's next sequence number
    bool acceptable;
};

class TcpAckAcceptabilityTest : public TcpSegmentsTest, public ::testing::WithParamInterface<AckCase> {};

// An unacceptable ACK is answered with an ACK and its segment dropped, data included.
TEST_P(TcpAckAcceptabilityTest, UnacceptableAckDropsTheSegment)
{
    const AckCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 47001);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    TcpSegment s = flow.segment(TCP_ACK | TCP_PSH, pattern(10));
    s.ack = pcb->snd_nxt + static_cast<uint32_t>(c.ackOffset);
    const uint32_t dropsBefore = lwip_stats.tcp.proterr;
    send(s);
    const auto sent = flow.take();
    if (c.acceptable) {
        EXPECT_EQ(m_appData, pattern(10));
        EXPECT_EQ(lwip_stats.tcp.proterr, dropsBefore);
        return;
    }
    EXPECT_TRUE(m_appData.empty());
    EXPECT_EQ(lwip_stats.tcp.proterr, dropsBefore + 1) << "the drop is counted";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_ACK);
    EXPECT_EQ(sent[0].ack, 1001u) << "the data was not taken";
    EXPECT_EQ(sent[0].seq, pcb->snd_nxt);
    EXPECT_EQ(pcb->state, ESTABLISHED);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpAckAcceptabilityTest,
                         ::testing::Values(AckCase{"current", 0, true}, AckCase{"oldInsideMaxWindow", -65535, true},
                                           AckCase{"beyondSndNxt", 1, false},
                                           AckCase{"olderThanMaxWindow", -65536, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
