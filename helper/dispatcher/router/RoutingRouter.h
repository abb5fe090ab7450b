// The rules of one dispatcher in configuration order, and the three walks that pick the rule
// deciding a context. Position decides; there is no priority field.
#pragma once

#include <vector>

#include "dispatcher/proxy/OutboundManager.h"
#include "dispatcher/router/Route.h"
#include "dispatcher/router/RoutingRuleConfig.h"
#include "dispatcher/router/Rule.h"

namespace dispatcher {

class RoutingRouter {
public:
    explicit RoutingRouter(const RoutingConfig& config);

    // First rule whose outbound exists, whose handler is (deepCheck true) or is not (false) a
    // "deepCheck" outbound, and whose conditions hold.
    RoutePtr route(const RoutingContext& context, const OutboundManager& manager, bool deepCheck) const;
    // First matching rule whose outbound is not "local"; else the last matching "local" rule.
    RoutePtr routeNoLocal(const RoutingContext& context, const OutboundManager& manager) const;
    // First matching rule, whatever its outbound.
    RoutePtr routeFirst(const RoutingContext& context) const;

    size_t size() const { return m_rules.size(); }

private:
    void order(const RoutingConfig& config);

    std::vector<RulePtr> m_rules;
};

using RoutingRouterPtr = std::shared_ptr<RoutingRouter>;

} // namespace dispatcher
