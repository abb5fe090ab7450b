// A routing rule: an outbound tag and the condition chain that decides whether it applies.
#pragma once

#include <string>
#include <utility>

#include "dispatcher/router/Condition.h"

namespace dispatcher {

class Rule : public Condition {
public:
    // condition must not be empty.
    Rule(std::string tag, ConditionPtr condition) : m_tag(std::move(tag)), m_condition(std::move(condition)) {}

    const std::string& tag() const { return m_tag; }

    // Condition
    bool match(const RoutingContext& context) const override { return m_condition->match(context); }

private:
    std::string m_tag;
    ConditionPtr m_condition;
};

using RulePtr = std::shared_ptr<Rule>;

} // namespace dispatcher
