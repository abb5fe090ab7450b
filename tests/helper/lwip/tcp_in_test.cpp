// The TCP state machine on hand-made segments, for what the kernel as a peer cannot produce:
// blind resets and SYNs, options split across buffers, refused data and hostile windows.
#include <algorithm>

#include "helper/lwip/TcpTestSegments.h"
#include "lwip/stats.h"

namespace kvtest {
namespace {

struct RstCase {
    const char* name;
    int32_t seqOffset; // from rcv_nxt
    bool expectChallengeAck;
    bool expectReset;
};

class TcpRstTest : public TcpSegmentsTest, public ::testing::WithParamInterface<RstCase> {};

// RFC 5961 3.2: only a RST exactly at rcv_nxt resets; one elsewhere in the window draws a
// challenge ACK; one outside the window is dropped silently.
TEST_P(TcpRstTest, ResetNeedsExactSequenceNumber)
{
    const RstCase& c = GetParam();
    ASSERT_NE(connect(40001), nullptr);
    takeSent();
    TcpSegment rst;
    rst.sport = 40001;
    rst.seq = 1001 + static_cast<uint32_t>(c.seqOffset);
    rst.flags = TCP_RST;
    send(rst);
    const auto sent = takeSent();
    if (c.expectChallengeAck) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, TCP_ACK);
        EXPECT_EQ(sent[0].ack, 1001u);
    } else {
        EXPECT_TRUE(sent.empty());
    }
    if (c.expectReset) {
        EXPECT_EQ(m_errors, std::vector<err_t>{ERR_RST});
        EXPECT_EQ(liveState(rst), std::nullopt);
    } else {
        EXPECT_TRUE(m_errors.empty());
        EXPECT_EQ(liveState(rst), ESTABLISHED);
    }
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpRstTest,
                         ::testing::Values(RstCase{"exact", 0, false, true}, RstCase{"inWindow", 100, true, false},
                                           RstCase{"windowEdge", TCP_WND_UNSCALED, true, false},
                                           RstCase{"beyondWindow", TCP_WND_UNSCALED + 10, false, false},
                                           RstCase{"old", -10, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SynSentRstCase {
    const char* name;
    int32_t ackOffset; // from our SYN's sequence number + 1
    bool expectReset;
};

class TcpSynSentRstTest : public TcpSegmentsTest, public ::testing::WithParamInterface<SynSentRstCase> {};

// RFC 9293 3.10.7.3: in SYN_SENT a RST counts only when it acknowledges our SYN exactly; any other
// is dropped, so a blind RST cannot end a connection being opened.
TEST_P(TcpSynSentRstTest, ResetNeedsTheAckOfOurSyn)
{
    const SynSentRstCase& c = GetParam();
    TcpSegment syn;
    TcpSegment rst;
    ASSERT_NE(activeOpen(syn, rst), nullptr);
    rst.ack += static_cast<uint32_t>(c.ackOffset);
    rst.flags = TCP_RST | TCP_ACK;
    send(rst);
    EXPECT_TRUE(takeSent().empty());
    if (c.expectReset) {
        EXPECT_EQ(m_errors, std::vector<err_t>{ERR_RST});
        EXPECT_EQ(liveState(rst), std::nullopt);
    } else {
        EXPECT_TRUE(m_errors.empty());
        EXPECT_EQ(liveState(rst), SYN_SENT);
    }
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpSynSentRstTest,
                         ::testing::Values(SynSentRstCase{"acksOurSyn", 0, true}, SynSentRstCase{"oneAbove", 1, false},
                                           SynSentRstCase{"acksBeforeOurSyn", -1, false},
                                           SynSentRstCase{"farOff", 100000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpSegmentsTest, SynOnEstablishedConnectionDrawsChallengeAck)
{
    ASSERT_NE(connect(40002), nullptr);
    takeSent();
    TcpSegment syn;
    syn.sport = 40002;
    syn.seq = 5000;
    syn.flags = TCP_SYN;
    send(syn);
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_ACK);
    EXPECT_EQ(sent[0].ack, 1001u);
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(liveState(syn), ESTABLISHED);
}

struct SplitCase {
    const char* name;
    size_t firstTcpBytes; // TCP bytes in the first pbuf
    size_t secondBytes;   // bytes in the second pbuf (0: all the rest); a third holds the rest
    Bytes options;
    bool expectSynAck;
    uint16_t expectMss;
};

class TcpSplitOptionsTest : public TcpSegmentsTest, public ::testing::WithParamInterface<SplitCase> {};

// A SYN whose options continue from the first pbuf into the second.
TEST_P(TcpSplitOptionsTest, OptionsAcrossBuffers)
{
    const SplitCase& c = GetParam();
    TcpSegment syn;
    syn.sport = 40003;
    syn.seq = 7000;
    syn.flags = TCP_SYN;
    syn.options = c.options;
    const Bytes pk = encodeTcpIpv4(syn);
    const size_t first = 20 + c.firstTcpBytes;
    const size_t second = c.secondBytes != 0 ? c.secondBytes : pk.size() - first;
    struct pbuf* a = pbufFrom(Bytes(pk.begin(), pk.begin() + static_cast<long>(first)), PBUF_RAM);
    const auto secondEnd = pk.begin() + static_cast<long>(first + second);
    pbuf_cat(a, pbufFrom(Bytes(pk.begin() + static_cast<long>(first), secondEnd), PBUF_RAM));
    if (secondEnd != pk.end()) {
        pbuf_cat(a, pbufFrom(Bytes(secondEnd, pk.end()), PBUF_RAM));
    }
    m_peer->injectChain(a);
    const auto sent = takeSent();
    if (!c.expectSynAck) {
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(tcp_active_pcbs, nullptr);
        return;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_SYN | TCP_ACK);
    ASSERT_NE(tcp_active_pcbs, nullptr);
    EXPECT_EQ(tcp_active_pcbs->mss, c.expectMss);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpSplitOptionsTest,
                         ::testing::Values(
                             // NOP NOP MSS(1200), the MSS option cut after its kind byte.
                             SplitCase{"mssSplit", 23, 0, {1, 1, 2, 4, 0x04, 0xb0}, true, 1200},
                             // The cut falls right after the fixed header.
                             SplitCase{"allInSecond", 20, 0, {2, 4, 0x03, 0xe8}, true, 1000},
                             // An MSS above ours is capped.
                             SplitCase{"mssCapped", 21, 0, {2, 4, 0xff, 0xff}, true, TCP_MSS},
                             // The options run on into a third buffer: the second one is too short to end them, so
                             // the segment is dropped.
                             SplitCase{"overrun", 22, 1, {1, 1, 1, 1, 2, 4, 0x04, 0xb0}, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A recv callback that refuses data, then aborts its PCB when the data is offered again while a
// new segment arrives: tcp_input must not touch the freed PCB.
TEST_F(TcpSegmentsTest, AbortOnRedeliveryOfRefusedData)
{
    struct tcp_pcb* pcb = connect(40004);
    ASSERT_NE(pcb, nullptr);
    static int calls;
    calls = 0;
    tcp_recv(pcb, [](void*, struct tcp_pcb* p, struct pbuf* buf, err_t) -> err_t {
        if (++calls == 1) {
            return ERR_MEM; // refused
        }
        pbuf_free(buf);
        tcp_abort(p);
        return ERR_ABRT;
    });
    TcpSegment data;
    data.sport = 40004;
    data.seq = 1001;
    data.ack = m_serverIsn + 1;
    data.flags = TCP_ACK | TCP_PSH;
    data.data = Bytes(100, 'x');
    send(data);
    ASSERT_NE(pcb->refused_data, nullptr);
    data.seq = 1101;
    send(data);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(m_errors, std::vector<err_t>{ERR_ABRT});
    EXPECT_EQ(tcp_active_pcbs, nullptr);
}

// Refused data with a FIN behind it; when the data is finally taken the application closes
// without having consumed it, which resets the connection and frees the CLOSE_WAIT PCB at once.
// The redelivery, run for the next segment, must not touch the PCB after that.
TEST_F(TcpSegmentsTest, CloseDuringRedeliveryFreesThePcbSafely)
{
    struct tcp_pcb* pcb = connect(40007);
    ASSERT_NE(pcb, nullptr);
    static int calls;
    calls = 0;
    tcp_recv(pcb, [](void*, struct tcp_pcb* p, struct pbuf* buf, err_t) -> err_t {
        if (buf == nullptr) {
            return ERR_OK;
        }
        if (++calls == 1) {
            return ERR_MEM;
        }
        pbuf_free(buf);
        EXPECT_EQ(tcp_close(p), ERR_OK);
        return ERR_OK;
    });
    TcpSegment seg;
    seg.sport = 40007;
    seg.seq = 1001;
    seg.ack = m_serverIsn + 1;
    seg.flags = TCP_ACK | TCP_FIN;
    seg.data = Bytes(20, 'r');
    send(seg);
    ASSERT_EQ(pcb->state, CLOSE_WAIT);
    ASSERT_NE(pcb->refused_data, nullptr);
    takeSent();
    seg.seq = 1022;
    seg.flags = TCP_ACK;
    send(seg);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(tcp_active_pcbs, nullptr);
    const auto sent = takeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].flags, TCP_RST | TCP_ACK);
}

// Out-of-order data reaching past the offered window is cut at the window's edge: delivering
// it later never drives the receive window below zero.
TEST_F(TcpSegmentsTest, OutOfOrderDataIsKeptInsideTheWindow)
{
    struct tcp_pcb* pcb = connect(40005);
    ASSERT_NE(pcb, nullptr);
    tcp_recv(pcb, [](void*, struct tcp_pcb*, struct pbuf* buf, err_t) -> err_t {
        if (buf != nullptr) {
            pbuf_free(buf); // consumed, but the window is not reopened
        }
        return ERR_OK;
    });
    // In-order data first shrinks the window to `wnd`, small enough for one segment.
    constexpr uint32_t wnd = 5840;
    TcpSegment data;
    data.sport = 40005;
    data.seq = 1001;
    data.ack = m_serverIsn + 1;
    data.flags = TCP_ACK;
    while (data.seq - 1001 < TCP_WND_UNSCALED - wnd) {
        data.data = Bytes(std::min<uint32_t>(8000, TCP_WND_UNSCALED - wnd - (data.seq - 1001)), 'd');
        send(data);
        data.seq += static_cast<uint32_t>(data.data.size());
    }
    ASSERT_EQ(pcb->rcv_wnd, wnd);
    const uint32_t base = data.seq;
    TcpSegment ooo = data;
    ooo.seq = base + 1000;
    ooo.data = Bytes(wnd, 'o'); // 1000 bytes too long for the window
    send(ooo);
    TcpSegment fill = ooo;
    fill.seq = base;
    fill.data = Bytes(1000, 'f');
    send(fill);
    EXPECT_EQ(pcb->rcv_wnd, 0u);
    EXPECT_EQ(pcb->rcv_nxt, base + wnd);
}

// Initial sequence numbers of connections opened at the same tick differ by a keyed hash, not
// by a clock delta an observer could predict.
TEST_F(TcpSegmentsTest, InitialSequenceNumbersAreNotPredictable)
{
    std::vector<uint32_t> isns;
    for (uint16_t port = 41000; port < 41004; ++port) {
        TcpSegment syn;
        syn.sport = port;
        syn.seq = 1;
        syn.flags = TCP_SYN;
        send(syn);
        const auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        isns.push_back(sent[0].seq);
    }
    const uint32_t d1 = isns[1] - isns[0];
    const uint32_t d2 = isns[2] - isns[1];
    const uint32_t d3 = isns[3] - isns[2];
    EXPECT_FALSE(d1 == d2 && d2 == d3) << "ISNs advance by a constant step";
}

// In SYN_RCVD a segment with SYN and ACK is no completion of the handshake: it draws a challenge
// ACK and nothing else. The repeated SYN draws the SYN-ACK again; a plain ACK completes.
TEST_F(TcpSegmentsTest, SynAndAckInSynRcvdIsChallenged)
{
    TcpSegment syn;
    syn.sport = 40008;
    syn.seq = 7000;
    syn.flags = TCP_SYN;
    send(syn);
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    const uint32_t isn = sent[0].seq;
    TcpSegment bogus = syn;
    bogus.seq = 7001;
    bogus.ack = isn + 1;
    bogus.flags = TCP_SYN | TCP_ACK;
    bogus.data = Bytes(100, 's');
    const uint32_t dropsBefore = lwip_stats.tcp.proterr;
    send(bogus);
    EXPECT_EQ(lwip_stats.tcp.proterr, dropsBefore + 1) << "the drop is counted";
    sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_ACK);
    EXPECT_EQ(sent[0].ack, 7001u);
    ASSERT_NE(tcp_active_pcbs, nullptr);
    EXPECT_EQ(tcp_active_pcbs->state, SYN_RCVD);
    EXPECT_EQ(tcp_active_pcbs->ooseq, nullptr);
    send(syn);
    sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_SYN | TCP_ACK);
    TcpSegment ack = bogus;
    ack.flags = TCP_ACK;
    ack.data.clear();
    send(ack);
    EXPECT_NE(m_accepted, nullptr);
}

TEST_F(TcpSegmentsTest, AckToListenerIsAnsweredWithRstAtItsAckNumber)
{
    TcpSegment ack;
    ack.sport = 40006;
    ack.seq = 55;
    ack.ack = 123456;
    ack.flags = TCP_ACK;
    send(ack);
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCP_RST | TCP_ACK);
    EXPECT_EQ(sent[0].seq, 123456u);
    EXPECT_EQ(sent[0].ttl, 255);
    EXPECT_EQ(sent[0].wnd, TCP_WND_UNSCALED);
}

} // namespace
} // namespace kvtest
