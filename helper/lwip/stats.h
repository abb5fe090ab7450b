// Named drop counters of the stack: every packet the stack lets go of unprocessed is counted
// under its protocol and its reason, beside the debug line (if any), so a drop is never silent.
// The layout follows lwIP's stats_proto. Counters only grow; tests and the engine read them.
#pragma once

#include <atomic>
#include <cstdint>

// Relaxed atomics: the stack counts on its own thread while the engine (or a test) reads from
// another; a drop is rare enough that the atomic increment costs nothing that matters.
struct stats_proto {
    std::atomic<uint32_t> drop{0};    // every drop, whatever the reason below
    std::atomic<uint32_t> lenerr{0};  // shorter than its headers, or lengths that disagree
    std::atomic<uint32_t> proterr{0}; // header values, types or protocols this stack does not take
    std::atomic<uint32_t> opterr{0};  // malformed or refused options and extension headers
    std::atomic<uint32_t> rterr{0};   // not for this stack: no address, listener or PCB takes it
    std::atomic<uint32_t> memerr{0};  // no buffer, or a queue or table was full
};

struct stats_ {
    struct stats_proto ip4;
    struct stats_proto ip4_frag;
    struct stats_proto ip6;
    struct stats_proto ip6_frag;
    struct stats_proto icmp;
    struct stats_proto icmp6;
    struct stats_proto nd6;
    struct stats_proto udp;
    struct stats_proto tcp;
};

extern struct stats_ lwip_stats;

// Sets every counter back to zero (tests).
void stats_reset(void);

// Counts one drop of `proto` (a member of stats_) for `reason` (a member of stats_proto).
#define LWIP_STATS_DROP(proto, reason)                                                                                 \
    do {                                                                                                               \
        lwip_stats.proto.drop.fetch_add(1, std::memory_order_relaxed);                                                 \
        lwip_stats.proto.reason.fetch_add(1, std::memory_order_relaxed);                                               \
    } while (0)
