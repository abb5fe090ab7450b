// Closing states on the wire: how long FIN_WAIT_2, LAST_ACK and TIME_WAIT last, what a PCB in
// TIME_WAIT answers, a reset from the peer, and a half-close the stack starts.
#include "helper/lwip/TcpTestSegments.h"

namespace kvtest {
namespace {

class TcpStatesTest : public TcpSegmentsTest {
protected:
    // Brings the connection of `flow` into `state`; the stack's application closes (tcp_close)
    // where the state needs it.
    void driveTo(TcpPeerFlow& flow, struct tcp_pcb* pcb, enum tcp_state state)
    {
        switch (state) {
        case FIN_WAIT_2:
            ASSERT_EQ(tcp_close(pcb), ERR_OK);
            flow.take();
            flow.sendAck();
            break;
        case LAST_ACK:
            ASSERT_EQ(tcp_close(pcb), ERR_OK);
            flow.take();
            break;
        case TIME_WAIT:
            ASSERT_EQ(tcp_close(pcb), ERR_OK);
            flow.take();
            flow.sendFin();
            flow.take();
            break;
        default:
            FAIL() << "no way to " << tcp_debug_state_str(state);
        }
        ASSERT_EQ(stateOf(flow.port()), state);
    }

    // The state of the PCB of client port `port`, CLOSED when there is none.
    static enum tcp_state stateOf(uint16_t port)
    {
        for (struct tcp_pcb* list : {tcp_active_pcbs, tcp_tw_pcbs}) {
            for (struct tcp_pcb* p = list; p != nullptr; p = p->next) {
                if (p->remote_port == port) {
                    return p->state;
                }
            }
        }
        return CLOSED;
    }

    static bool hasRst(const std::vector<TcpSegment>& segs)
    {
        for (const TcpSegment& s : segs) {
            if (s.flags & TCP_RST) {
                return true;
            }
        }
        return false;
    }
};

struct DurationCase {
    const char* name;
    enum tcp_state state;
    uint32_t durationMs;
};

class TcpStateDurationTest : public TcpStatesTest, public ::testing::WithParamInterface<DurationCase> {};

// Each closing state is timed from its entry, however long the connection was idle before.
TEST_P(TcpStateDurationTest, StateIsTimedFromItsEntry)
{
    const DurationCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 48000);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    if (c.state == LAST_ACK) {
        flow.sendFin();
        ASSERT_EQ(pcb->state, CLOSE_WAIT);
    }
    m_peer->advance(c.durationMs + 10000); // idle for longer than the state lasts
    flow.take();
    driveTo(flow, pcb, c.state);

    m_peer->advance(c.durationMs - 1000);
    EXPECT_EQ(stateOf(flow.port()), c.state) << "one second before its time";
    EXPECT_TRUE(m_errors.empty());
    // The peer's (repeated) FIN is answered by the connection, not by a reset.
    flow.sendFin();
    const auto answer = flow.take();
    EXPECT_FALSE(hasRst(answer));
    EXPECT_FALSE(answer.empty());
    if (c.state != FIN_WAIT_2) {
        m_peer->advance(2500);
        EXPECT_EQ(stateOf(flow.port()), c.state == TIME_WAIT ? TIME_WAIT : CLOSED);
    }
}

TEST_P(TcpStateDurationTest, StateEndsAtItsTime)
{
    const DurationCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 48001);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    if (c.state == LAST_ACK) {
        flow.sendFin();
    }
    driveTo(flow, pcb, c.state);
    m_peer->advance(c.durationMs - 1000);
    EXPECT_EQ(stateOf(flow.port()), c.state);
    m_peer->advance(2500);
    EXPECT_EQ(stateOf(flow.port()), CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpStateDurationTest,
                         ::testing::Values(DurationCase{"finWait2", FIN_WAIT_2, 20000},
                                           DurationCase{"lastAck", LAST_ACK, 120000},
                                           DurationCase{"timeWait", TIME_WAIT, 120000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimeWaitCase {
    const char* name;
    uint8_t flags;
    int32_t seqOffset; // from the peer's sequence number after its FIN
    uint16_t dataLen;
    uint8_t expectFlags; // 0: nothing is sent
    bool reopens;
};

class TcpTimeWaitInputTest : public TcpStatesTest, public ::testing::WithParamInterface<TimeWaitCase> {};

// TIME_WAIT after the stack closed first. RFC 1337: a RST is ignored. RFC 6191 / RFC 1122
// 4.2.2.13: a SYN above the old sequence space opens a new connection, with an initial sequence
// number above the old one; any other SYN inside the window is reset.
TEST_P(TcpTimeWaitInputTest, AnswersAsTheRfcsSay)
{
    const TimeWaitCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 48100);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(write(pcb, pattern(3000)), ERR_OK); // our sequence space moves beyond the next ISN
    flow.take();
    flow.sendAck();
    driveTo(flow, pcb, TIME_WAIT);
    const uint32_t oldSndNxt = flow.rcvNxt();
    m_peer->advance(1000);
    flow.take();
    m_accepted = nullptr;

    TcpSegment s = flow.segment(c.flags, pattern(c.dataLen));
    s.seq = flow.sndNxt() + static_cast<uint32_t>(c.seqOffset);
    if (!(c.flags & TCP_ACK)) {
        s.ack = 0;
    }
    send(s);
    const auto sent = flow.take();
    if (c.expectFlags == 0) {
        EXPECT_TRUE(sent.empty());
    } else {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, c.expectFlags);
    }
    if (!c.reopens) {
        EXPECT_EQ(stateOf(flow.port()), TIME_WAIT);
        return;
    }
    EXPECT_TRUE(TCP_SEQ_GT(sent[0].seq, oldSndNxt)) << "the new ISN lies above the old sequence space";
    EXPECT_EQ(sent[0].ack, s.seq + 1);
    TcpSegment ack = flow.segment(TCP_ACK);
    ack.seq = s.seq + 1;
    ack.ack = sent[0].seq + 1;
    send(ack);
    EXPECT_NE(m_accepted, nullptr);
    EXPECT_EQ(stateOf(flow.port()), ESTABLISHED);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpTimeWaitInputTest,
                         ::testing::Values(TimeWaitCase{"rstIgnored", TCP_RST, 0, 0, 0, false},
                                           TimeWaitCase{"pureAckIgnored", TCP_ACK, 0, 0, 0, false},
                                           TimeWaitCase{"finAcknowledged", TCP_FIN | TCP_ACK, -1, 0, TCP_ACK, false},
                                           TimeWaitCase{"dataAcknowledged", TCP_ACK, 0, 10, TCP_ACK, false},
                                           TimeWaitCase{"synAtOldNextIsReset", TCP_SYN, 0, 0, TCP_RST | TCP_ACK, false},
                                           TimeWaitCase{"synBelowIsAcknowledged", TCP_SYN, -100, 0, TCP_ACK, false},
                                           TimeWaitCase{"synAboveReopens", TCP_SYN, 100000, 0, TCP_SYN | TCP_ACK,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A retransmitted FIN in TIME_WAIT restarts the 2 MSL wait: the peer evidently lost our ACK.
TEST_F(TcpStatesTest, FinInTimeWaitRestartsTheWait)
{
    TcpPeerFlow flow(*m_peer, 48101);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    driveTo(flow, pcb, TIME_WAIT);
    m_peer->advance(100000);
    TcpSegment fin = flow.segment(TCP_FIN | TCP_ACK);
    fin.seq = flow.sndNxt() - 1;
    send(fin);
    m_peer->advance(100000);
    EXPECT_EQ(stateOf(flow.port()), TIME_WAIT);
    m_peer->advance(21500);
    EXPECT_EQ(stateOf(flow.port()), CLOSED);
}

struct ResetCase {
    const char* name;
    enum tcp_state state;
};

class TcpPeerResetTest : public TcpStatesTest, public ::testing::WithParamInterface<ResetCase> {};

// A RST at rcv_nxt ends the connection in every synchronized state: the application hears
// ERR_RST, nothing is sent back, and the PCB is gone.
TEST_P(TcpPeerResetTest, ResetEndsTheConnection)
{
    const ResetCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 48200);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    switch (c.state) {
    case CLOSE_WAIT:
        flow.sendFin();
        break;
    case FIN_WAIT_1:
        ASSERT_EQ(tcp_close(pcb), ERR_OK);
        break;
    case CLOSING:
        ASSERT_EQ(tcp_close(pcb), ERR_OK);
        send(flow.segment(TCP_FIN | TCP_ACK)); // crosses our FIN: it does not acknowledge it
        flow.sendFin();
        break;
    case FIN_WAIT_2:
    case LAST_ACK:
        if (c.state == LAST_ACK) {
            flow.sendFin();
        }
        driveTo(flow, pcb, c.state);
        break;
    default:
        break;
    }
    ASSERT_EQ(stateOf(flow.port()), c.state);
    flow.take();
    send(flow.segment(TCP_RST));
    EXPECT_TRUE(flow.take().empty());
    EXPECT_EQ(m_errors, std::vector<err_t>{ERR_RST});
    EXPECT_EQ(stateOf(flow.port()), CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpPeerResetTest,
                         ::testing::Values(ResetCase{"established", ESTABLISHED}, ResetCase{"closeWait", CLOSE_WAIT},
                                           ResetCase{"finWait1", FIN_WAIT_1}, ResetCase{"finWait2", FIN_WAIT_2},
                                           ResetCase{"closing", CLOSING}, ResetCase{"lastAck", LAST_ACK}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two ways into TIME_WAIT after a half-close by the stack while the application refuses the
// peer's last data: the segment with the peer's FIN acknowledges our FIN too (FIN_WAIT_2 ->
// TIME_WAIT), or it does not and a pure ACK follows (FIN_WAIT_1 -> CLOSING -> TIME_WAIT).
struct RefusedPathCase {
    const char* name;
    bool viaClosing;
};

class TcpRefusedTimeWaitTest : public TcpStatesTest, public ::testing::WithParamInterface<RefusedPathCase> {
protected:
    // Opens `flow`, half-closes it from the stack and brings it to TIME_WAIT with 20 bytes and the
    // peer's FIN refused by the application.
    void enterTimeWaitRefusing(TcpPeerFlow& flow)
    {
        struct tcp_pcb* pcb = open(flow);
        ASSERT_NE(pcb, nullptr);
        ASSERT_EQ(tcp_shutdown(pcb, 0, 1), ERR_OK);
        flow.take();
        m_appRefuses = true;
        if (GetParam().viaClosing) {
            TcpSegment fin = flow.segment(TCP_ACK | TCP_FIN, pattern(20));
            fin.ack = flow.rcvNxt() - 1; // our FIN is not acknowledged yet
            flow.send(fin);
            ASSERT_EQ(stateOf(flow.port()), CLOSING);
            flow.take();
            flow.sendAck();
        } else {
            flow.sendAck();
            ASSERT_EQ(stateOf(flow.port()), FIN_WAIT_2);
            flow.send(flow.segment(TCP_ACK | TCP_FIN, pattern(20)));
        }
        ASSERT_EQ(stateOf(flow.port()), TIME_WAIT);
        flow.take();
    }
};

// The refused data is offered again in TIME_WAIT, FIN and all.
TEST_P(TcpRefusedTimeWaitTest, DataIsOfferedAgain)
{
    TcpPeerFlow flow(*m_peer, 48301);
    ASSERT_NO_FATAL_FAILURE(enterTimeWaitRefusing(flow));
    EXPECT_TRUE(m_appData.empty());
    m_peer->advance(TcpTestPeer::kTimerMs);
    EXPECT_TRUE(m_appData.empty());
    m_appRefuses = false;
    m_peer->advance(TcpTestPeer::kTimerMs);
    EXPECT_EQ(m_appData, pattern(20));
    EXPECT_EQ(m_appFins, 1);
    EXPECT_TRUE(m_errors.empty());
}

// Refused until TIME_WAIT ends: the data goes with the PCB (the sanitizer build would see a leak),
// and the application, which never saw the stream's end, hears of the free.
TEST_P(TcpRefusedTimeWaitTest, FreeAtTheEndOfTimeWaitTellsTheApplication)
{
    TcpPeerFlow flow(*m_peer, 48302);
    ASSERT_NO_FATAL_FAILURE(enterTimeWaitRefusing(flow));
    EXPECT_TRUE(m_errors.empty());
    m_peer->advance(125000);
    EXPECT_EQ(stateOf(flow.port()), CLOSED);
    EXPECT_EQ(m_errors, std::vector<err_t>{ERR_ABRT});
    EXPECT_EQ(m_appFins, 0);
}

// A SYN that reopens the four-tuple of such a TIME_WAIT PCB frees it: its application hears of it.
TEST_P(TcpRefusedTimeWaitTest, ReopeningTellsTheApplication)
{
    TcpPeerFlow flow(*m_peer, 48303);
    ASSERT_NO_FATAL_FAILURE(enterTimeWaitRefusing(flow));
    TcpPeerFlow again(*m_peer, 48303);
    EXPECT_TRUE(again.open(flow.sndNxt() + 100000));
    EXPECT_EQ(m_errors, std::vector<err_t>{ERR_ABRT});
    EXPECT_EQ(stateOf(flow.port()), ESTABLISHED);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpRefusedTimeWaitTest,
                         ::testing::Values(RefusedPathCase{"fromFinWait2", false},
                                           RefusedPathCase{"fromClosing", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CloseAfterHalfCloseCase {
    const char* name;
    enum tcp_state state; // where the application closes, after its own half-close
    bool unread;          // the application never confirmed the peer's last data (tcp_recved)
};

class TcpCloseAfterHalfCloseTest : public TcpStatesTest,
                                   public ::testing::WithParamInterface<CloseAfterHalfCloseCase> {};

// RFC 1122 4.2.2.13 (RFC 2525 2.17): a close while the peer's data is still pending resets the
// connection, after the stack's own half-close as well: the peer is still sending, and a close
// that kept the connection would leave it pushing into a window nobody opens again. With nothing
// pending the close keeps the connection for the peer's FIN, and data after the close resets it.
TEST_P(TcpCloseAfterHalfCloseTest, ResetsOnlyWhatIsLost)
{
    const CloseAfterHalfCloseCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 48400);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(tcp_shutdown(pcb, 0, 1), ERR_OK);
    flow.take();
    m_appConsumes = !c.unread;
    TcpSegment data = flow.segment(TCP_ACK | TCP_PSH, pattern(500));
    if (c.state == FIN_WAIT_1) {
        data.ack = flow.rcvNxt() - 1; // our FIN is not acknowledged yet
    }
    flow.send(data);
    ASSERT_EQ(stateOf(flow.port()), c.state);
    ASSERT_EQ(m_appData, pattern(500));
    flow.take();

    ASSERT_EQ(tcp_close(pcb), ERR_OK);
    const auto answer = flow.take();
    EXPECT_EQ(hasRst(answer), c.unread);
    if (c.unread) {
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer.back().seq, flow.rcvNxt());
        EXPECT_NE(stateOf(flow.port()), c.state);
        return;
    }
    EXPECT_EQ(stateOf(flow.port()), c.state);
    flow.sendData(pattern(100, 3));
    EXPECT_TRUE(hasRst(flow.take()));
    EXPECT_EQ(m_appData, pattern(500));
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpCloseAfterHalfCloseTest,
                         ::testing::Values(CloseAfterHalfCloseCase{"finWait1Unread", FIN_WAIT_1, true},
                                           CloseAfterHalfCloseCase{"finWait2Unread", FIN_WAIT_2, true},
                                           CloseAfterHalfCloseCase{"finWait1AllRead", FIN_WAIT_1, false},
                                           CloseAfterHalfCloseCase{"finWait2AllRead", FIN_WAIT_2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// tcp_shutdown of the sending side only: our FIN goes out, the peer's data keeps arriving and is
// delivered, and the peer's FIN ends the connection in TIME_WAIT.
TEST_F(TcpStatesTest, HalfCloseByTheStackKeepsReceiving)
{
    TcpPeerFlow flow(*m_peer, 48300);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(tcp_shutdown(pcb, 0, 1), ERR_OK);
    const auto fin = flow.take();
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0].flags, TCP_FIN | TCP_ACK);
    flow.sendAck();
    EXPECT_EQ(pcb->state, FIN_WAIT_2);

    flow.sendData(pattern(500));
    flow.sendData(pattern(500, 7));
    const auto acks = flow.take();
    ASSERT_FALSE(acks.empty());
    EXPECT_FALSE(hasRst(acks));
    EXPECT_EQ(acks.back().ack, flow.sndNxt());
    flow.sendFin();
    const auto last = flow.take();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].flags, TCP_ACK);
    EXPECT_EQ(last[0].ack, flow.sndNxt());

    Bytes expected = pattern(500);
    const Bytes second = pattern(500, 7);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(m_appData, expected);
    EXPECT_EQ(m_appFins, 1);
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(stateOf(flow.port()), TIME_WAIT);
}

} // namespace
} // namespace kvtest
