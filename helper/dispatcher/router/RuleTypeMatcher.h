// The condition every rule carries: a domain rule needs a host name, an address rule must not see
// one, and DNS traffic (destination port 53) passes both.
#pragma once

#include <cstdint>

#include "dispatcher/router/Condition.h"
#include "dispatcher/router/RoutingRuleConfig.h"

namespace dispatcher {

class RuleTypeMatcher : public Condition {
public:
    explicit RuleTypeMatcher(uint32_t ruleType) : m_ruleType(ruleType) {}

    // Condition
    bool match(const RoutingContext& context) const override
    {
        if ((context.skipMask & SKIP_RULE_TYPE) != 0 || context.tuple.dstPort == 53) {
            return true;
        }
        if (context.host.empty()) {
            return m_ruleType != RULE_TYPE_DOMAIN;
        }
        return m_ruleType != RULE_TYPE_IP;
    }

private:
    uint32_t m_ruleType;
};

} // namespace dispatcher
