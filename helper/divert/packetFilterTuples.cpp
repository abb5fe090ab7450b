// Five-tuple rules of the divert document, read into the filter's five-tuple tables:
//   list form:      {"divert": {"route": [{"tuple": [rule, ...]}, ...]}}
//   versioned form: {"divert": {"apiVersion": text, "tuple": [rule, ...]}}
// Each rule is the reader's five-tuple part plus "exclusiveAction", "isGame" and "destDomain".
// Both readers end with the default-gateway ICMP rule, also when the document holds no rule.
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "divert/packetFilter.h"
#include "divert/quintupleRuleReader.h"

namespace kvproxy {
namespace {

// Reads one rule object and installs it; a rule kept under "destDomain" waits there until the
// domain resolves. A rule without a text "outTag" or an unsigned "protocol" (or no object at
// all) is passed over. False when the rule is refused: an address text that does not parse, a
// number too large for its field.
bool installTupleRule(const JsonValue& object, QuintupleRouteManager& tables)
{
    QuintupleRule rule;
    std::string reason;
    // An empty address text is malformed here, not "any address".
    if (!readPortRule(object, rule, false, reason)) {
        return reason.empty();
    }
    if (std::optional<uint32_t> exclusive = json::unsignedMember(object, "exclusiveAction")) {
        rule.exclusiveAction = *exclusive;
    }
    if (std::optional<uint32_t> isGame = json::unsignedMember(object, "isGame")) {
        // Cut to 8 bits 257 would read as "game flows only".
        if (*isGame > 0xFF) {
            return false;
        }
        rule.isGame = static_cast<uint8_t>(*isGame);
    }
    if (std::optional<std::string> domain = json::textMember(object, "destDomain")) {
        ++rule.specificity;
        tables.addDomainRoute(rule, *domain);
        return true;
    }
    tables.addRoute(rule);
    return true;
}

// Installs every rule of one "tuple" array. A rule that fails is dropped with one
// "wrong tuple info" line at `level` (info or debug); the rules after it are still read.
void installTupleRules(const JsonValue& tuples, QuintupleRouteManager& tables, FarloLog::Level level)
{
    for (const JsonValue& object : tuples.GetArray()) {
        if (installTupleRule(object, tables)) {
            continue;
        }
        if (level == FarloLog::Info) {
            KV_LOG_INFO("wrong tuple info");
        } else {
            KV_LOG_DEBUG("wrong tuple info");
        }
    }
}

} // namespace

void PacketFilter::parseTuples(const JsonValue& document)
{
    if (const JsonValue* divert = json::objectMember(document, "divert")) {
        if (const JsonValue* tuples = json::arrayMember(*divert, "tuple")) {
            installTupleRules(*tuples, *quintupleRouteManager, FarloLog::Debug);
        }
    }
    addGatewayIcmpRule();
}

void PacketFilter::parseRouteTuples(const JsonValue& document)
{
    const JsonValue* divert = json::objectMember(document, "divert");
    const JsonValue* routes = divert != nullptr ? json::arrayMember(*divert, "route") : nullptr;
    if (routes != nullptr) {
        for (const JsonValue& route : routes->GetArray()) {
            if (const JsonValue* tuples = json::arrayMember(route, "tuple")) {
                installTupleRules(*tuples, *quintupleRouteManager, FarloLog::Info);
            }
        }
    }
    addGatewayIcmpRule();
}

} // namespace kvproxy
