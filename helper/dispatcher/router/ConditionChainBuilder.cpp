// Chain order: rule type, game flag, ports, protocols, packet size, count and content, domains,
// addresses. Cheap comparisons come first so that most flows are turned away before the domain
// index or the geoip database is consulted.
#include "dispatcher/router/ConditionChainBuilder.h"

#include "common/FarloLog.h"
#include "dispatcher/router/DomainMatcher.h"
#include "dispatcher/router/HexMatcher.h"
#include "dispatcher/router/IsGameMatcher.h"
#include "dispatcher/router/MultiIPMatcher.h"
#include "dispatcher/router/PacketCountMatcher.h"
#include "dispatcher/router/PortMatcher.h"
#include "dispatcher/router/RuleTypeMatcher.h"
#include "dispatcher/router/SizeTypeMatcher.h"
#include "dispatcher/router/StringListMatcher.h"

namespace dispatcher {
namespace {

// Builds a rule's chain by adding a test only for the fields its record sets, so an unset field
// leaves flows unrestricted in that respect. An unknown type or a bad address entry gives null
// rather than a shorter chain, because a dropped test would let the rule match more flows than it
// names. Address lists go through appendAddresses, once for destinations and once for sources.
bool appendAddresses(ConditionChan& chain, const RoutingRuleConfig& record, const std::vector<std::string>& entries,
                     bool isSource)
{
    if (entries.empty()) {
        return true;
    }
    std::string error;
    std::shared_ptr<MultiIPMatcher> matcher = MultiIPMatcher::build(entries, isSource, error);
    if (!matcher) {
        KV_LOG_ERROR("rule to %s refused, bad %s entry %s", record.outboundTag.c_str(), isSource ? "sip" : "dip",
                     error.c_str());
        return false;
    }
    chain.append(std::move(matcher));
    return true;
}

} // namespace

ConditionChanPtr buildConditionChain(const RoutingRuleConfig& record)
{
    // Relies on RULE_TYPE_DOMAIN being the largest accepted value; a type numbered above it is
    // refused until this bound is changed.
    if (record.type > RULE_TYPE_DOMAIN) {
        KV_LOG_ERROR("illegal rule type %d", record.type);
        return nullptr;
    }
    auto chain = std::make_shared<ConditionChan>();
    chain->append(std::make_shared<RuleTypeMatcher>(record.type));
    if (!record.isGame.empty()) {
        chain->append(std::make_shared<IsGameMatcher>(record.isGame));
    }
    // Presence is tested here, not content, so a port list that is set but holds nothing still
    // adds a port test.
    if (record.dport) {
        chain->append(std::make_shared<PortMatcher>(*record.dport, false));
    }
    if (record.sport) {
        chain->append(std::make_shared<PortMatcher>(*record.sport, true));
    }
    if (!record.transportProtocol.empty()) {
        chain->append(std::make_shared<StringListMatcher>(record.transportProtocol, false));
    }
    if (!record.appProtocol.empty()) {
        chain->append(std::make_shared<StringListMatcher>(record.appProtocol, true));
    }
    if (record.packetSize != 0) {
        chain->append(std::make_shared<SizeTypeMatcher>(record.packetSize));
    }
    if (record.packetCount != 0) {
        chain->append(std::make_shared<PacketCountMatcher>(static_cast<int32_t>(record.packetCount)));
    }
    if (!record.packetContent.empty()) {
        chain->append(std::make_shared<HexMatcher>(record.packetContent));
    }
    // With namesDomains set, an empty entry list still adds a domain test. Without that test the
    // rule would lose its domain restriction and could apply to hosts it never named.
    if (!record.domains.empty() || record.namesDomains) {
        chain->append(std::make_shared<DomainMatcher>("mph", record.domains));
    }
    if (!appendAddresses(*chain, record, record.dip, false) || !appendAddresses(*chain, record, record.sip, true)) {
        return nullptr;
    }
    return chain;
}

} // namespace dispatcher
