// Host-driven timers. The stack runs no timer of its own: the host calls tcp_tmr (every 250 ms),
// ip_reass_tmr, ip6_reass_tmr and nd6_tmr (every second) from its event loop. The timeout list
// below is the other way to drive the same timers (sys_timeouts_init arms them, a loop calls
// sys_check_timeouts); the engine drives them itself and never calls sys_check_timeouts.
#pragma once

#include "lwip/arch.h"

#define IP_TMR_INTERVAL 1000
#define ND6_TMR_INTERVAL 1000
#define IP6_TMR_INTERVAL 1000

// Milliseconds of the time of day (seconds × 1000 + microseconds / 1000), wrapping at 2^32.
u32_t sys_now(void);
// Replaces the time source of sys_now (NULL restores the time of day); for tests that need to
// move time forward.
typedef u32_t (*sys_now_fn)(void);
void sys_now_set_source(sys_now_fn source);

typedef void (*lwip_cyclic_timer_handler)(void);
struct lwip_cyclic_timer {
    u32_t interval_ms;
    lwip_cyclic_timer_handler handler;
};
extern const struct lwip_cyclic_timer lwip_cyclic_timers[];
extern const int lwip_num_cyclic_timers;

typedef void (*sys_timeout_handler)(void* arg);
struct sys_timeo {
    struct sys_timeo* next;
    u32_t time;
    sys_timeout_handler h;
    void* arg;
};

void sys_timeouts_init(void);
void sys_timeout(u32_t msecs, sys_timeout_handler handler, void* arg);
void sys_untimeout(sys_timeout_handler handler, void* arg);
void sys_check_timeouts(void);
void sys_restart_timeouts(void);
u32_t sys_timeouts_sleeptime(void);
