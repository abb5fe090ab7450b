// Window scaling (RFC 7323): the option on our SYN and SYN-ACK, the peer's shift on the windows
// it announces, ours on the windows we announce, and the receive window arithmetic above 65,535.
#include <algorithm>

#include "helper/lwip/TcpTestSegments.h"
#include "lwip/tcp_options.h"

namespace kvtest {
namespace {

constexpr uint32_t kScaledWnd = TCP_WND;

// The window scale option of a segment the stack sent, if any.
std::optional<uint8_t> windowScaleOf(const TcpSegment& s)
{
    return kvproxy::parseTcpOptions(s.options.data(), s.options.size()).windowScale;
}

struct PassiveCase {
    const char* name;
    Bytes synOptions; // besides the MSS option in front
    bool expectScaling;
    uint8_t expectPeerShift;
};

class TcpWndScalePassiveTest : public TcpSegmentsTest, public ::testing::WithParamInterface<PassiveCase> {};

// The SYN-ACK offers scaling only to a SYN that did, with its own window unscaled; the peer's shift
// is capped at 14 and only a well-formed option counts.
TEST_P(TcpWndScalePassiveTest, SynAckAnswersTheSynsOption)
{
    const PassiveCase& c = GetParam();
    TcpSegment syn;
    syn.sport = 48000;
    syn.seq = 1000;
    syn.flags = TCP_SYN;
    syn.wnd = 2000;
    syn.options = {2, 4, 0x05, 0xb4};
    syn.options.insert(syn.options.end(), c.synOptions.begin(), c.synOptions.end());
    send(syn);
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].flags, TCP_SYN | TCP_ACK);
    EXPECT_EQ(sent[0].wnd, TCP_WND_UNSCALED) << "a SYN's window is never scaled";
    const std::optional<uint8_t> offered = windowScaleOf(sent[0]);
    EXPECT_EQ(offered.has_value(), c.expectScaling);
    if (offered) {
        EXPECT_EQ(*offered, TCP_RCV_SCALE);
    }
    EXPECT_EQ(kvproxy::parseTcpMssOption(sent[0].options.data(), sent[0].options.size()), 1460);

    struct tcp_pcb* pcb = tcp_active_pcbs;
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(pcb->snd_wnd, 2000u) << "the peer's SYN window is taken as it is";
    EXPECT_EQ((pcb->flags & TF_WND_SCALE) != 0, c.expectScaling);
    EXPECT_EQ(pcb->snd_scale, c.expectPeerShift);
    EXPECT_EQ(pcb->rcv_wnd, c.expectScaling ? kScaledWnd : TCP_WND_UNSCALED);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpWndScalePassiveTest,
                         ::testing::Values(PassiveCase{"none", {}, false, 0},
                                           PassiveCase{"shift0", {1, 3, 3, 0}, true, 0},
                                           PassiveCase{"shift7", {1, 3, 3, 7}, true, 7},
                                           PassiveCase{"shift14", {1, 3, 3, 14}, true, 14},
                                           PassiveCase{"shift15Capped", {1, 3, 3, 15}, true, 14},
                                           PassiveCase{"shift255Capped", {1, 3, 3, 255}, true, 14},
                                           PassiveCase{"wrongLength", {3, 4, 7, 0}, false, 0},
                                           PassiveCase{"truncated", {1, 1, 3, 3}, false, 0},
                                           PassiveCase{"afterEnd", {0, 3, 3, 7}, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ActiveCase {
    const char* name;
    Bytes synAckOptions;
    bool expectScaling;
    uint32_t expectSndWnd; // after the SYN-ACK with window field 1000
};

class TcpWndScaleActiveTest : public TcpSegmentsTest, public ::testing::WithParamInterface<ActiveCase> {};

// Our own SYN always offers scaling; the SYN-ACK decides, and its window is taken unscaled.
TEST_P(TcpWndScaleActiveTest, SynOffersAndSynAckDecides)
{
    const ActiveCase& c = GetParam();
    TcpSegment syn;
    TcpSegment synAck;
    struct tcp_pcb* pcb = activeOpen(syn, synAck);
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(windowScaleOf(syn), std::optional<uint8_t>(TCP_RCV_SCALE));
    EXPECT_EQ(syn.wnd, TCP_WND_UNSCALED);

    synAck.flags = TCP_SYN | TCP_ACK;
    synAck.wnd = 1000;
    synAck.options = c.synAckOptions;
    send(synAck);
    ASSERT_EQ(pcb->state, ESTABLISHED);
    EXPECT_EQ((pcb->flags & TF_WND_SCALE) != 0, c.expectScaling);
    EXPECT_EQ(pcb->snd_wnd, 1000u);
    EXPECT_EQ(pcb->rcv_wnd, c.expectScaling ? kScaledWnd : TCP_WND_UNSCALED);

    // The first ACK after the handshake carries the peer's shift.
    TcpSegment ack = synAck;
    ack.seq = 7001;
    ack.flags = TCP_ACK;
    ack.options.clear();
    send(ack);
    EXPECT_EQ(pcb->snd_wnd, c.expectSndWnd);
    tcp_abort(pcb);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpWndScaleActiveTest,
                         ::testing::Values(ActiveCase{"none", {2, 4, 5, 0xb4}, false, 1000},
                                           ActiveCase{"shift5", {2, 4, 5, 0xb4, 1, 3, 3, 5}, true, 32000},
                                           ActiveCase{"shift20Capped", {1, 3, 3, 20}, true, 1000u << 14}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SendWindowCase {
    const char* name;
    std::optional<uint8_t> peerShift;
    uint16_t ackWnd; // window field of the peer's ACK after the handshake
    size_t expectSent;
};

class TcpWndScaleSendTest : public TcpSegmentsTest, public ::testing::WithParamInterface<SendWindowCase> {};

// The stack sends as much as the peer's scaled window allows, and no more.
TEST_P(TcpWndScaleSendTest, PeerShiftSetsHowMuchGoesOut)
{
    const SendWindowCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 48100);
    struct tcp_pcb* pcb = open(flow, c.ackWnd, 1000, c.peerShift);
    ASSERT_NE(pcb, nullptr);
    tcp_nagle_disable(pcb); // only the window holds data back
    flow.take();
    ASSERT_EQ(write(pcb, pattern(3000)), ERR_OK);
    size_t sent = 0;
    for (const TcpSegment& s : flow.take()) {
        sent += s.data.size();
    }
    EXPECT_EQ(sent, c.expectSent);
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, TcpWndScaleSendTest,
    ::testing::Values(SendWindowCase{"unscaled", std::nullopt, 1000, 1000}, SendWindowCase{"shift0", 0, 1000, 1000},
                      SendWindowCase{"shift3", 3, 125, 1000}, SendWindowCase{"shift10", 10, 1, 1024},
                      SendWindowCase{"shift14Closed", 14, 0, 0}, SendWindowCase{"shift14Wide", 14, 1, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

class TcpWndScaleReceiveTest : public TcpSegmentsTest {
protected:
    // Opens a scaled connection whose application keeps what it gets without reopening the window.
    struct tcp_pcb* openScaled(TcpPeerFlow& flow)
    {
        m_appConsumes = false;
        struct tcp_pcb* pcb = open(flow, 65535, 1000, 7);
        if (pcb != nullptr) {
            flow.take();
        }
        return pcb;
    }

    // Sends `total` bytes in order in segments of at most 8000 bytes; returns the window field of the
    // last ACK the stack sent meanwhile (nullopt when it sent none).
    std::optional<uint16_t> sendInOrder(TcpPeerFlow& flow, size_t total)
    {
        std::optional<uint16_t> lastWnd;
        while (total > 0) {
            const size_t n = std::min<size_t>(total, 8000);
            flow.sendData(pattern(n));
            total -= n;
            for (const TcpSegment& s : flow.take()) {
                lastWnd = s.wnd;
            }
        }
        return lastWnd;
    }

    // The window the stack announces now, as the peer reads it.
    uint16_t announcedNow(struct tcp_pcb* pcb, TcpPeerFlow& flow)
    {
        tcp_ack_now(pcb);
        tcp_output(pcb);
        const auto sent = flow.take();
        return sent.empty() ? 0xffff : sent.back().wnd;
    }
};

// Data beyond 65,535 bytes shrinks the window in 32 bits, and every window we announce is shifted.
TEST_F(TcpWndScaleReceiveTest, WindowShrinksPast65535AndIsAnnouncedScaled)
{
    TcpPeerFlow flow(*m_peer, 48200);
    struct tcp_pcb* pcb = openScaled(flow);
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(announcedNow(pcb, flow), kScaledWnd >> TCP_RCV_SCALE);
    sendInOrder(flow, 80000);
    EXPECT_EQ(m_appData.size(), 80000u);
    EXPECT_EQ(pcb->rcv_wnd, kScaledWnd - 80000);
    EXPECT_EQ(announcedNow(pcb, flow), (kScaledWnd - 80000) >> TCP_RCV_SCALE);

    // The application takes it all in parts of at most 65,535: the window is whole again.
    for (uint32_t left = 80000; left > 0;) {
        const uint16_t part = static_cast<uint16_t>(std::min<uint32_t>(left, 0xffff));
        tcp_recved(pcb, part);
        left -= part;
    }
    EXPECT_EQ(pcb->rcv_wnd, kScaledWnd);
    const auto update = flow.take();
    ASSERT_FALSE(update.empty()) << "a window update went out";
    EXPECT_EQ(update.back().wnd, kScaledWnd >> TCP_RCV_SCALE);
}

// The scaled window closes at its edge: what lies beyond is cut off, a zero window is announced
// as zero, a probe into it is answered without taking its byte, and the window reopens by update.
TEST_F(TcpWndScaleReceiveTest, FullScaledWindowClosesAndReopens)
{
    TcpPeerFlow flow(*m_peer, 48201);
    struct tcp_pcb* pcb = openScaled(flow);
    ASSERT_NE(pcb, nullptr);
    const uint32_t start = flow.sndNxt();
    sendInOrder(flow, kScaledWnd + 3000);
    EXPECT_EQ(m_appData.size(), kScaledWnd) << "the bytes beyond the window edge were cut off";
    EXPECT_EQ(pcb->rcv_wnd, 0u);
    EXPECT_EQ(pcb->rcv_nxt, start + kScaledWnd);

    TcpSegment probe = flow.segment(TCP_ACK, pattern(1));
    probe.seq = start + kScaledWnd;
    send(probe);
    const auto answer = flow.take();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().wnd, 0);
    EXPECT_EQ(answer.back().ack, start + kScaledWnd);

    // A window that grew by less than the update threshold is not announced on its own ...
    tcp_recved(pcb, TCP_WND_UPDATE_THRESHOLD - 1);
    EXPECT_TRUE(flow.take().empty());
    // ... the rest of the threshold announces what is open, scaled.
    tcp_recved(pcb, 1);
    const auto update = flow.take();
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0].wnd, TCP_WND_UPDATE_THRESHOLD >> TCP_RCV_SCALE);
}

// More than 64 KiB queued out of order reaches the application whole once the gap fills (in
// deliveries of at most 64 KiB, the rest sent again by the peer), and the window comes back whole.
TEST_F(TcpWndScaleReceiveTest, OutOfOrderQueueBeyond64KiBIsDeliveredWhole)
{
    TcpPeerFlow flow(*m_peer, 48203);
    struct tcp_pcb* pcb = open(flow, 65535, 1000, 7);
    ASSERT_NE(pcb, nullptr);
    flow.take();
    Bytes stream(88000);
    for (size_t i = 0; i < stream.size(); ++i) {
        stream[i] = static_cast<uint8_t>(i * 7 % 251);
    }
    const uint32_t start = flow.sndNxt();
    const auto sendAt = [&](size_t off) {
        const size_t n = std::min<size_t>(8000, stream.size() - off);
        TcpSegment s = flow.segment(
            TCP_ACK, Bytes(stream.begin() + static_cast<long>(off), stream.begin() + static_cast<long>(off + n)));
        s.seq = start + static_cast<uint32_t>(off);
        send(s);
    };
    for (size_t off = 8000; off < stream.size(); off += 8000) {
        sendAt(off);
    }
    sendAt(0);
    // What the stack did not take comes again from where it stands, as the peer's retransmissions.
    for (int i = 0; i < 20 && pcb->rcv_nxt - start < stream.size(); ++i) {
        sendAt(pcb->rcv_nxt - start);
    }
    EXPECT_EQ(m_appData, stream);
    EXPECT_EQ(pcb->rcv_wnd, kScaledWnd) << "every byte taken was given back to the window";
}

// tcp_recved for more than was taken never opens the window beyond TCP_WND.
TEST_F(TcpWndScaleReceiveTest, RecvedBeyondWhatWasTakenIsCapped)
{
    TcpPeerFlow flow(*m_peer, 48202);
    struct tcp_pcb* pcb = openScaled(flow);
    ASSERT_NE(pcb, nullptr);
    sendInOrder(flow, 10000);
    for (int i = 0; i < 8; ++i) {
        tcp_recved(pcb, 0xffff);
    }
    EXPECT_EQ(pcb->rcv_wnd, kScaledWnd);
    EXPECT_EQ(announcedNow(pcb, flow), kScaledWnd >> TCP_RCV_SCALE);
}

// One ACK for more than 65,535 bytes reaches the application's sent callback in parts, all counted.
TEST_F(TcpSegmentsTest, LargeAckIsReportedWhole)
{
    TcpPeerFlow flow(*m_peer, 48300);
    struct tcp_pcb* pcb = open(flow, 65535, 1000, 7);
    ASSERT_NE(pcb, nullptr);
    flow.take();
    // Past slow start, so that the whole write leaves before any ACK.
    pcb->cwnd = 4 * 60000;
    tcp_nagle_disable(pcb);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(write(pcb, pattern(60000)), ERR_OK);
    }
    flow.take();
    EXPECT_EQ(flow.received().size(), 180000u);
    EXPECT_EQ(pcb->snd_buf, TCP_SND_BUF - 180000);
    flow.sendAck();
    EXPECT_EQ(m_appAcked, 180000u);
    EXPECT_EQ(pcb->snd_buf, TCP_SND_BUF);
}

} // namespace
} // namespace kvtest
