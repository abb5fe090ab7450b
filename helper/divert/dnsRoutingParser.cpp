/*
 * Turns the server and rule arrays of a divert document into plain records and applies nothing
 * itself. For each array item recordAction decides whether it counts and under which action, then
 * readTexts copies its lists. Records keep document order, which matters to a consumer where a
 * later record replaces an earlier one.
 */
#include "divert/dnsRoutingParser.h"

#include <optional>

#include "common/DivertSections.h"
#include "common/JsonLookup.h"
#include "common/JsonValue.h"

namespace kvproxy {
namespace {

// "outTag" is the gate and "mOutTag" only replaces its value: a record with "mOutTag" alone is
// dropped, while one with "outTag" "a" and "mOutTag" "b" gets "b".
std::optional<std::string> recordAction(const JsonValue& record)
{
    std::optional<std::string> action = json::textMember(record, "outTag");
    if (!action) {
        return std::nullopt;
    }
    if (std::optional<std::string> override = json::textMember(record, "mOutTag")) {
        return override;
    }
    return action;
}

template <typename Out> void readTexts(const JsonValue& record, std::string_view key, Out& out)
{
    const JsonValue* list = json::arrayMember(record, key);
    if (list == nullptr) {
        return;
    }
    for (const JsonValue& item : list->GetArray()) {
        if (item.IsString()) {
            // Inserting at end() serves both container kinds: a vector appends and keeps repeats,
            // while a set takes the position as a hint and drops them.
            out.insert(out.end(), json::cText(item));
        }
    }
}

} // namespace

DnsRouting parseDnsRouting(const JsonValue& document)
{
    DnsRouting routing;
    const JsonValue* dns = divertDnsSection(document);
    // Without the dns section the routing rules are not read either, even if the document has
    // some.
    if (dns == nullptr) {
        return routing;
    }
    if (const JsonValue* servers = json::arrayMember(*dns, "servers")) {
        for (const JsonValue& record : servers->GetArray()) {
            std::optional<std::string> action = record.IsObject() ? recordAction(record) : std::nullopt;
            if (!action) {
                continue;
            }
            DnsServerRecord server{*action, {}, {}};
            readTexts(record, "domains", server.domains);
            readTexts(record, "geosite", server.geosite);
            // A record whose lists are all empty is still kept, with just its action.
            routing.servers.push_back(std::move(server));
        }
    }
    const JsonValue* routingObject = divertRoutingSection(document);
    const JsonValue* rules = routingObject != nullptr ? json::arrayMember(*routingObject, "rules") : nullptr;
    if (rules != nullptr) {
        for (const JsonValue& record : rules->GetArray()) {
            std::optional<std::string> action = record.IsObject() ? recordAction(record) : std::nullopt;
            if (!action) {
                continue;
            }
            DnsRuleRecord rule{*action, {}, {}, {}, {}};
            readTexts(record, "domain", rule.domains);
            readTexts(record, "ip", rule.ips);
            readTexts(record, "geoip", rule.geoip);
            readTexts(record, "geosite", rule.geosite);
            routing.rules.push_back(std::move(rule));
        }
    }
    return routing;
}

} // namespace kvproxy
