// What the stack sends on its own accord: a FIN joined to queued data or sent alone, and the
// acknowledgements of arriving data (every second segment at once, a single one within 250 ms,
// and a window update when the application frees a full segment's worth of window).
#include "helper/lwip/TcpTestSegments.h"

namespace kvtest {
namespace {

struct FinCase {
    const char* name;
    uint16_t firstWrite;  // sent at once
    bool peerAcksFirst;   // before the second write and the close
    uint16_t secondWrite; // 0: none; otherwise held by Nagle while the first is unacknowledged
    uint16_t expectLen;   // data in the segment that carries the FIN
    uint8_t expectFlags;
};

class TcpFinTest : public TcpSegmentsTest, public ::testing::WithParamInterface<FinCase> {};

// A close sets FIN on the last queued data segment when it has none of SYN, FIN and RST; only
// otherwise does the FIN get a segment of its own.
TEST_P(TcpFinTest, FinJoinsTheLastQueuedSegment)
{
    const FinCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 52000);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(write(pcb, pattern(c.firstWrite)), ERR_OK);
    ASSERT_EQ(flow.take().size(), 1u);
    if (c.peerAcksFirst) {
        flow.sendAck();
    }
    if (c.secondWrite > 0) {
        ASSERT_EQ(write(pcb, pattern(c.secondWrite)), ERR_OK);
        ASSERT_TRUE(flow.take().empty()) << "Nagle holds the second write";
    }
    ASSERT_EQ(tcp_close(pcb), ERR_OK);
    const auto sent = flow.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), c.expectLen);
    EXPECT_EQ(sent[0].flags, c.expectFlags);
    EXPECT_TRUE(flow.finReceived());
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpFinTest,
                         ::testing::Values(FinCase{"withHeldData", 10, false, 20, 20, TCP_ACK | TCP_PSH | TCP_FIN},
                                           FinCase{"aloneWhenNothingQueued", 10, true, 0, 0, TCP_ACK | TCP_FIN},
                                           FinCase{"aloneBehindUnackedData", 10, false, 0, 0, TCP_ACK | TCP_FIN}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AckCase {
    const char* name;
    std::vector<uint16_t> segments; // sizes, sent back to back
    bool consume;                   // the application calls tcp_recved at once
    bool expectAckAtOnce;           // after the last segment
};

class TcpDelayedAckTest : public TcpSegmentsTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(TcpDelayedAckTest, AcknowledgesAsTheRulesSay)
{
    const AckCase& c = GetParam();
    m_appConsumes = c.consume;
    TcpPeerFlow flow(*m_peer, 52100);
    ASSERT_NE(open(flow), nullptr);
    for (size_t i = 0; i < c.segments.size(); ++i) {
        flow.sendData(pattern(c.segments[i]));
        if (i + 1 < c.segments.size()) {
            flow.take();
        }
    }
    const auto now = flow.take();
    EXPECT_EQ(!now.empty(), c.expectAckAtOnce);
    if (now.empty()) {
        // The fast timer sends the delayed ACK within 250 ms.
        m_peer->advance(TcpTestPeer::kTimerMs);
        const auto later = flow.take();
        ASSERT_EQ(later.size(), 1u);
        EXPECT_EQ(later[0].ack, flow.sndNxt());
    } else {
        EXPECT_EQ(now.back().ack, flow.sndNxt());
    }
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpDelayedAckTest,
                         ::testing::Values(AckCase{"singleSegmentWaits", {100}, true, false},
                                           AckCase{"secondSegmentAtOnce", {100, 100}, true, true},
                                           AckCase{"secondUnreadSegmentAtOnce", {100, 100}, false, true},
                                           // tcp_recved that moves the window edge by the update threshold
                                           // sends a window update at once; a full segment alone waits.
                                           AckCase{"consumedThresholdUpdatesTheWindow",
                                                   {static_cast<uint16_t>(TCP_WND_UPDATE_THRESHOLD)},
                                                   true,
                                                   true},
                                           AckCase{"consumedFullSegmentWaits", {1460}, true, false},
                                           AckCase{"unreadFullSegmentWaits", {1460}, false, false},
                                           AckCase{"consumedSmallSegmentWaits", {1000}, true, false},
                                           // Six segments' worth in one (a sender's segmentation
                                           // offload) is more than one segment: at once.
                                           AckCase{"unreadLargeSegmentAtOnce", {8760}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class TcpChecksumByDeviceTest : public TcpSegmentsTest, public ::testing::WithParamInterface<bool> {};

// On an interface whose device completes TCP checksums every segment the stack sends (the SYN-ACK,
// data) carries the pseudo-header's sum for the device to finish and is marked so; on any
// other, every one carries its whole sum. The peer completes the marked ones as the device does,
// then checks every sum.
TEST_P(TcpChecksumByDeviceTest, EverySegmentIsWholeOnceTheDeviceIsDone)
{
    const bool byDevice = GetParam();
    netif_set_tcp_checksum_by_device(m_peer->netif(), byDevice ? 1 : 0);
    struct tcp_pcb* pcb = connect(40021);
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(write(pcb, pattern(5000)), ERR_OK);
    ASSERT_EQ(tcp_output(pcb), ERR_OK);
    ASSERT_EQ(tcp_shutdown(pcb, 0, 1), ERR_OK);
    const std::vector<TcpSegment> sent = takeSent();
    ASSERT_GE(sent.size(), 2u); // full data segments, as many as the first window lets out
    EXPECT_EQ(m_peer->badChecksumCount(), 0u);
    EXPECT_EQ(m_peer->leftToDeviceCount(), byDevice ? sent.size() + 1 : 0u); // + the SYN-ACK
    EXPECT_EQ(m_peer->undecodedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, TcpChecksumByDeviceTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CompletesThem" : "Plain"; });

} // namespace
} // namespace kvtest
