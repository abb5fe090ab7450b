// Time source and the timeout list. The host drives the protocol timers itself; the list is
// filled at start-up but only runs when someone calls sys_check_timeouts, which the engine never
// does.
#include "lwip/timeouts.h"

#include <sys/time.h>

#include "lwip/ip4_frag.h"
#include "lwip/ip6_frag.h"
#include "lwip/memp.h"
#include "lwip/nd6.h"
#include "lwip/priv/stack_entries.h"

namespace {
sys_now_fn g_now_source = NULL;
}

void sys_now_set_source(sys_now_fn source)
{
    g_now_source = source;
}

u32_t sys_now(void)
{
    if (g_now_source != NULL) {
        return g_now_source();
    }
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (u32_t)((uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u);
}

// Entry 0 has to stay the TCP timer, because sys_timeouts_init starts its loop at index 1 and
// leaves out whatever stands first.
const struct lwip_cyclic_timer lwip_cyclic_timers[] = {
    {250, tcp_tmr}, // designed for every 250 ms,
    {IP_TMR_INTERVAL, ip_reass_tmr},
    {ND6_TMR_INTERVAL, nd6_tmr},
    {IP6_TMR_INTERVAL, ip6_reass_tmr},
};
const int lwip_num_cyclic_timers = (int)(sizeof(lwip_cyclic_timers) / sizeof(lwip_cyclic_timers[0]));

namespace {

struct sys_timeo* g_next_timeout = NULL;
u32_t g_current_timeout_due_time = 0;

void cyclicTimer(void* arg)
{
    const struct lwip_cyclic_timer* cyclic = (const struct lwip_cyclic_timer*)arg;
    cyclic->handler();
    // Re-arming counts from the time after the handler ran, so a late run shifts the following
    // ones instead of causing a burst to catch up.
    sys_timeout(cyclic->interval_ms, cyclicTimer, arg);
}

// Compares through the signed difference so that order survives the 32-bit wrap: for a =
// 0xFFFFFFF0 and b = 0x10, a - b is 0xFFFFFFE0, or -32, so a is earlier. This holds while the two
// times are less than 2^31 ms apart.
bool timeBefore(u32_t a, u32_t b)
{
    return (s32_t)(a - b) < 0;
}

} // namespace

void sys_timeouts_init(void)
{
    // The first entry (TCP) is armed by TCP itself when it has PCBs; the others from here.
    for (int i = 1; i < lwip_num_cyclic_timers; i++) {
        sys_timeout(lwip_cyclic_timers[i].interval_ms, cyclicTimer, (void*)&lwip_cyclic_timers[i]);
    }
}

// Keeps the list sorted by due time, soonest first, which lets the other functions look at the
// head alone. Equal times keep their order of arrival: a new 200 added to 100, 200, 300 goes after
// the existing 200.
void sys_timeout(u32_t msecs, sys_timeout_handler handler, void* arg)
{
    auto* timeout = (struct sys_timeo*)memp_malloc(MEMP_SYS_TIMEOUT);
    if (timeout == NULL) {
        return;
    }
    const u32_t now = sys_now();
    timeout->next = NULL;
    timeout->h = handler;
    timeout->arg = arg;
    timeout->time = now + msecs;
    if (g_next_timeout == NULL || timeBefore(timeout->time, g_next_timeout->time)) {
        timeout->next = g_next_timeout;
        g_next_timeout = timeout;
        return;
    }
    struct sys_timeo* t = g_next_timeout;
    while (t->next != NULL && !timeBefore(timeout->time, t->next->time)) {
        t = t->next;
    }
    timeout->next = t->next;
    t->next = timeout;
}

// Removes the first entry that matches both handler and argument; a pair armed twice needs two
// calls.
void sys_untimeout(sys_timeout_handler handler, void* arg)
{
    for (struct sys_timeo *t = g_next_timeout, *prev = NULL; t != NULL; prev = t, t = t->next) {
        if (t->h == handler && t->arg == arg) {
            if (prev == NULL) {
                g_next_timeout = t->next;
            } else {
                prev->next = t->next;
            }
            memp_free(MEMP_SYS_TIMEOUT, t);
            return;
        }
    }
}

void sys_check_timeouts(void)
{
    LWIP_ASSERT_CORE_LOCKED();
    // The time is read once for the whole pass, so a cyclic timer that re-arms itself lands after
    // it and cannot keep the loop running.
    const u32_t now = sys_now();
    for (;;) {
        struct sys_timeo* tmptimeout = g_next_timeout;
        if (tmptimeout == NULL || timeBefore(now, tmptimeout->time)) {
            return;
        }
        // The entry is unlinked, copied and freed before the handler runs, because the handler may
        // call sys_timeout or sys_untimeout and change the list.
        g_next_timeout = tmptimeout->next;
        sys_timeout_handler handler = tmptimeout->h;
        void* arg = tmptimeout->arg;
        g_current_timeout_due_time = tmptimeout->time;
        memp_free(MEMP_SYS_TIMEOUT, tmptimeout);
        if (handler != NULL) {
            handler(arg);
        }
    }
}

// Shifts the list so that its head is due now and the gaps stay: with now = 10000, due times 500
// and 750 become 10000 and 10250.
void sys_restart_timeouts(void)
{
    const u32_t now = sys_now();
    if (g_next_timeout == NULL) {
        return;
    }
    const u32_t base = g_next_timeout->time;
    for (struct sys_timeo* t = g_next_timeout; t != NULL; t = t->next) {
        t->time = (t->time - base) + now;
    }
}

u32_t sys_timeouts_sleeptime(void)
{
    if (g_next_timeout == NULL) {
        // The largest value stands for "nothing is pending".
        return 0xFFFFFFFFUL;
    }
    const u32_t now = sys_now();
    // An overdue head must be caught here, since the unsigned subtraction below would turn it into
    // a huge wait.
    if (timeBefore(g_next_timeout->time, now)) {
        return 0;
    }
    return g_next_timeout->time - now;
}
