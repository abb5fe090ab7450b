// Condition on the destination ("dport") or source ("sport") port.
#pragma once

#include <cstdint>
#include <vector>

#include "dispatcher/router/Condition.h"
#include "dispatcher/router/RoutingRuleConfig.h"

namespace dispatcher {

class PortMatcher : public Condition {
public:
    PortMatcher(const PortRangeList& ranges, bool isSource);

    // True when some entry admits port 53.
    bool matchesDnsPort() const;

    // Condition
    bool match(const RoutingContext& context) const override;

private:
    struct Entry {
        uint16_t low;
        uint16_t high;
        bool negate;
        bool isDnsPort; // exactly the single, not negated port 53
        bool admits(uint16_t port) const;
    };

    std::vector<Entry> m_entries;
    bool m_isSource;
};

} // namespace dispatcher
