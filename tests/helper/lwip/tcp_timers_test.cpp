// The TCP timers: walks over the active list that callbacks change under them.
#include "helper/lwip/TcpTestSegments.h"

namespace kvtest {
namespace {

struct PollState {
    struct tcp_pcb* victim = nullptr;
    int polls = 0;
};

// A poll callback that aborts another PCB makes the slow-timer walk start over; no PCB is
// handled twice in that pass and the aborted one is never touched again.
TEST_F(TcpSegmentsTest, CallbackAbortingAnotherPcbRestartsTheWalk)
{
    struct tcp_pcb* pcbs[3];
    for (int i = 0; i < 3; ++i) {
        pcbs[i] = connect(static_cast<uint16_t>(42000 + i));
        ASSERT_NE(pcbs[i], nullptr);
    }
    static PollState states[3];
    for (int i = 0; i < 3; ++i) {
        states[i] = PollState{};
        tcp_arg(pcbs[i], &states[i]);
        tcp_err(pcbs[i], nullptr);
        tcp_poll(
            pcbs[i],
            [](void* arg, struct tcp_pcb*) -> err_t {
                auto* st = static_cast<PollState*>(arg);
                ++st->polls;
                if (st->victim != nullptr) {
                    tcp_abort(st->victim);
                    st->victim = nullptr;
                    for (PollState& s : states) {
                        s.victim = nullptr;
                    }
                }
                return ERR_OK;
            },
            1);
    }
    // Whichever of the first two the walk reaches first aborts the other one.
    states[0].victim = pcbs[1];
    states[1].victim = pcbs[0];
    // Run timer calls until one slow pass has happened.
    tcp_tmr();
    tcp_tmr();
    int alive = 0;
    for (struct tcp_pcb* p = tcp_active_pcbs; p != nullptr; p = p->next) {
        ++alive;
    }
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(states[2].polls, 1);
    EXPECT_EQ(states[0].polls + states[1].polls, 1);
}

} // namespace
} // namespace kvtest

namespace kvtest {
namespace {

struct KeepaliveCase {
    const char* name;
    uint32_t idleTicks; // slow ticks since the last segment, before the slow timer runs
    bool expectProbe;
    bool expectAbort;
};

class TcpKeepaliveTest : public TcpSegmentsTest, public ::testing::WithParamInterface<KeepaliveCase> {};

// Default keepalive: first probe once idle passes 7200 s (14400 slow ticks), abort with a RST
// once it passes 7200 s + 9 x 75 s (15750 slow ticks).
TEST_P(TcpKeepaliveTest, DefaultTimes)
{
    const KeepaliveCase& c = GetParam();
    struct tcp_pcb* pcb = connect(44000);
    ASSERT_NE(pcb, nullptr);
    pcb->so_options |= SOF_KEEPALIVE;
    takeSent();
    // The slow timer increments tcp_ticks before it looks, hence the -1.
    pcb->tmr = tcp_ticks - (c.idleTicks - 1);
    tcp_tmr();
    tcp_tmr();
    const auto sent = takeSent();
    if (c.expectAbort) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, TCP_RST | TCP_ACK);
        EXPECT_EQ(m_errors, std::vector<err_t>{ERR_ABRT});
        return;
    }
    EXPECT_TRUE(m_errors.empty());
    if (c.expectProbe) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, TCP_ACK);
        EXPECT_EQ(sent[0].seq, m_serverIsn); // snd_nxt - 1
        EXPECT_EQ(pcb->keep_cnt_sent, 1);
    } else {
        EXPECT_TRUE(sent.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpKeepaliveTest,
                         ::testing::Values(KeepaliveCase{"notYet", 14400, false, false},
                                           KeepaliveCase{"firstProbe", 14401, true, false},
                                           KeepaliveCase{"stillProbing", 15750, true, false},
                                           KeepaliveCase{"abort", 15751, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CloseCase {
    const char* name;
    bool peerFinFirst; // CLOSE_WAIT instead of ESTABLISHED
    bool unread;
    bool expectRst;
    bool expectTimeWait;
};

class TcpCloseTest : public TcpSegmentsTest, public ::testing::WithParamInterface<CloseCase> {};

// Closing with data the application never consumed resets the peer; an ESTABLISHED PCB then
// waits in TIME_WAIT, a CLOSE_WAIT one is freed at once. Without unread data, a FIN goes out.
TEST_P(TcpCloseTest, CloseDependsOnUnreadData)
{
    const CloseCase& c = GetParam();
    struct tcp_pcb* pcb = connect(45000);
    ASSERT_NE(pcb, nullptr);
    tcp_recv(pcb, [](void*, struct tcp_pcb*, struct pbuf* p, err_t) -> err_t {
        if (p != nullptr) {
            pbuf_free(p); // taken, never tcp_recved: the window stays smaller
        }
        return ERR_OK;
    });
    uint32_t seq = 1001;
    if (c.unread) {
        TcpSegment data;
        data.sport = 45000;
        data.seq = seq;
        data.ack = m_serverIsn + 1;
        data.flags = TCP_ACK;
        data.data = Bytes(10, 'u');
        send(data);
        seq += 10;
    }
    if (c.peerFinFirst) {
        TcpSegment fin;
        fin.sport = 45000;
        fin.seq = seq;
        fin.ack = m_serverIsn + 1;
        fin.flags = TCP_ACK | TCP_FIN;
        send(fin);
        ASSERT_EQ(pcb->state, CLOSE_WAIT);
    }
    takeSent();
    ASSERT_EQ(tcp_close(pcb), ERR_OK);
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ((sent[0].flags & TCP_RST) != 0, c.expectRst);
    EXPECT_EQ((sent[0].flags & TCP_FIN) != 0, !c.expectRst);
    EXPECT_EQ(tcp_tw_pcbs != nullptr, c.expectTimeWait);
    if (c.expectRst) {
        EXPECT_EQ(tcp_active_pcbs, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpCloseTest,
                         ::testing::Values(CloseCase{"establishedUnread", false, true, true, true},
                                           CloseCase{"closeWaitUnread", true, true, true, false},
                                           CloseCase{"establishedClean", false, false, false, false},
                                           CloseCase{"closeWaitClean", true, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
