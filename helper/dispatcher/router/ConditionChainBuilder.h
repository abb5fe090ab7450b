// Turns one rule record into the chain of conditions that decides whether the rule applies.
#pragma once

#include "dispatcher/router/Condition.h"
#include "dispatcher/router/RoutingRuleConfig.h"

namespace dispatcher {

// The chain (never empty: the rule-type condition is always first), or null with an error line
// when the record's type is unknown or one of its address entries is not valid.
ConditionChanPtr buildConditionChain(const RoutingRuleConfig& record);

} // namespace dispatcher
