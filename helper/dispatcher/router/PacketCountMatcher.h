// Condition on the packet ordinal of a flow under deep check: "packetCount" N accepts packets
// 1 to N (0 accepts every packet; flow contexts carry ordinal 0).
#pragma once

#include <cstdint>

#include "dispatcher/router/Condition.h"

namespace dispatcher {

class PacketCountMatcher : public Condition {
public:
    explicit PacketCountMatcher(int32_t packetCount) : m_packetCount(packetCount) {}

    // Condition
    bool match(const RoutingContext& context) const override
    {
        return m_packetCount == 0 || m_packetCount >= context.packetCount;
    }

private:
    int32_t m_packetCount;
};

} // namespace dispatcher
