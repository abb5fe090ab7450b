// The stack's drop counters (see stats.h).
#include "lwip/stats.h"

// Holds the stack's one set of drop counters and zeroes it, protocol by protocol.
struct stats_ lwip_stats;

namespace {

void resetProto(struct stats_proto& proto)
{
    for (auto* counter : {&proto.drop, &proto.lenerr, &proto.proterr, &proto.opterr, &proto.rterr, &proto.memerr}) {
        counter->store(0, std::memory_order_relaxed);
    }
}

} // namespace

// Each store is atomic but the reset as a whole is not: drops counted meanwhile may survive in
// some counters.
void stats_reset(void)
{
    for (auto* proto : {&lwip_stats.ip4, &lwip_stats.ip4_frag, &lwip_stats.ip6, &lwip_stats.ip6_frag, &lwip_stats.icmp,
                        &lwip_stats.icmp6, &lwip_stats.nd6, &lwip_stats.udp, &lwip_stats.tcp}) {
        resetProto(*proto);
    }
}
