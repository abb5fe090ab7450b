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
        tcp_poll(pcbs[i],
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
