// One test of a routing rule, and the chain of tests that makes up a rule. Conditions are built
// once with their rule and afterwards only read, so several callers may match at once.
#pragma once

#include <memory>
#include <vector>

#include "dispatcher/RoutingContext.h"

namespace dispatcher {

class Condition {
public:
    virtual ~Condition() = default;
    // True when the context satisfies the condition; changes nothing.
    virtual bool match(const RoutingContext& context) const = 0;
};

using ConditionPtr = std::shared_ptr<Condition>;

// All members must accept; an empty chain accepts nothing.
class ConditionChan : public Condition {
public:
    void append(ConditionPtr condition) { m_conditions.push_back(std::move(condition)); }
    size_t size() const { return m_conditions.size(); }
    const std::vector<ConditionPtr>& conditions() const { return m_conditions; }

    // Condition
    bool match(const RoutingContext& context) const override
    {
        if (m_conditions.empty()) {
            return false;
        }
        for (const ConditionPtr& condition : m_conditions) {
            if (condition && !condition->match(context)) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<ConditionPtr> m_conditions;
};

using ConditionChanPtr = std::shared_ptr<ConditionChan>;

} // namespace dispatcher
