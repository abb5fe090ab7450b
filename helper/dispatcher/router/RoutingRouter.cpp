// Rule walks. Conditions are asked only for rules that pass the outbound checks first, so a rule
// without outbound never costs a domain or geoip lookup.
#include "dispatcher/router/RoutingRouter.h"

#include "common/FarloLog.h"
#include "dispatcher/router/ConditionChainBuilder.h"

namespace dispatcher {

RoutingRouter::RoutingRouter(const RoutingConfig& config)
{
    order(config);
}

void RoutingRouter::order(const RoutingConfig& config)
{
    for (const RoutingRuleConfigPtr& record : config.rules) {
        if (!record) {
            continue;
        }
        // A rule for which no chain is built is left out, so m_rules can be shorter than
        // config.rules and ruleCount in route counts only the kept rules.
        if (ConditionChanPtr chain = buildConditionChain(*record)) {
            m_rules.push_back(std::make_shared<Rule>(record->outboundTag, std::move(chain)));
        }
    }
    KV_LOG_DEBUG("order successfully");
}

RoutePtr RoutingRouter::route(const RoutingContext& context, const OutboundManager& manager, bool deepCheck) const
{
    int ruleCount = 0;
    for (const RulePtr& rule : m_rules) {
        ++ruleCount;
        OutboundHandler* handler = manager.get(rule->tag());
        // The flag splits the rules with a known outbound into two separate groups: a "deepCheck"
        // rule is passed over when deepCheck is false, and the others when it is true.
        if (handler == nullptr || (handler->handlerName() == "deepCheck") != deepCheck) {
            continue;
        }
        if (rule->match(context)) {
            KV_LOG_DEBUG("ruleCount.%d hit", ruleCount);
            return std::make_shared<DefaultRoute>(rule->tag());
        }
    }
    return nullptr;
}

RoutePtr RoutingRouter::routeNoLocal(const RoutingContext& context, const OutboundManager& manager) const
{
    RoutePtr fallback;
    for (const RulePtr& rule : m_rules) {
        OutboundHandler* handler = manager.get(rule->tag());
        if (handler == nullptr || !rule->match(context)) {
            continue;
        }
        if (handler->handlerName() != "local") {
            return std::make_shared<DefaultRoute>(rule->tag());
        }
        // Overwritten by each later "local" match while the walk goes on. If matching rules come
        // as local A, local B, proxy C, the result is C; without C it is B.
        fallback = std::make_shared<DefaultRoute>(rule->tag());
    }
    return fallback;
}

// No OutboundManager is asked, so the returned tag may name an outbound that does not exist.
RoutePtr RoutingRouter::routeFirst(const RoutingContext& context) const
{
    for (const RulePtr& rule : m_rules) {
        if (rule->match(context)) {
            return std::make_shared<DefaultRoute>(rule->tag());
        }
    }
    return nullptr;
}

} // namespace dispatcher
