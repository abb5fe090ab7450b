/*
 * Reads lists of objects in which each member name is an action and its array holds the names or
 * addresses for it. eachOccurrence walks the members, gather merges an action's items across the
 * whole list, and the sink receives the result. Request names are applied first, then response
 * names, then addresses, whose system routes are requested during gathering. The default actions
 * are read separately by firstDefault and do not reach the sink.
 */
#include "divert/domainNameLists.h"

#include <exception>
#include <functional>

#include <rapidjson/document.h>

#include "common/FarloLog.h"
#include "common/JsonValue.h"

namespace kvproxy {

namespace {

constexpr uint8_t kHostRouteKind = 1;
// Equals kNoSystemRoutesMode in dnsRoutingSection.h; the two have to change together for both
// document forms to treat the mode alike.
constexpr uint32_t kModeNoSystemRoutes = 10;

// Called for each text item as it is gathered, with the action it is listed under.
using Gathered = std::function<void(const std::string& action, const std::string& item)>;

// The union, over every object of the list, of the text items listed under `action`.
std::set<std::string> gather(const JsonValue& list, const std::string& action, const Gathered& onItem)
{
    std::set<std::string> items;
    for (const JsonValue& object : list.GetArray()) {
        const JsonValue* member = json::member(object, action);
        if (!json::isArray(member)) {
            continue;
        }
        for (const JsonValue& item : member->GetArray()) {
            if (!item.IsString()) {
                continue;
            }
            std::string text(item.GetString(), item.GetStringLength());
            // The callback runs before the set drops repeats, so it sees each listed copy of an
            // item.
            if (onItem) {
                onItem(action, text);
            }
            items.insert(std::move(text));
        }
    }
    return items;
}

// Runs `apply` once per member occurrence of every object of the list, in document order.
void eachOccurrence(const JsonValue* list, const Gathered& onItem,
                    const std::function<void(const std::string&, const std::set<std::string>&)>& apply)
{
    if (!json::isArray(list)) {
        return;
    }
    for (const JsonValue& object : list->GetArray()) {
        if (!object.IsObject()) {
            continue;
        }
        for (const auto& member : object.GetObject()) {
            std::string action(member.name.GetString(), member.name.GetStringLength());
            // The union is gathered anew for each occurrence:
            // [{"a":["x"]},{"b":["x"]},{"a":["y"]}] applies a with x and y, b with x, then a with
            // x and y again. In a sink that overwrites, x therefore ends under a. The callback
            // likewise repeats for every item of a.
            std::set<std::string> items = gather(*list, action, onItem);
            // A member such as "default" with a text value gathers nothing, so it is not applied
            // as an action.
            if (!items.empty()) {
                apply(action, items);
            }
        }
    }
}

void applyNames(DomainNameListSink& sink, const std::string& action, const std::set<std::string>& names, bool isRequest)
{
    // An exception ends only this set; names already passed on stay, and the walk continues with
    // the next member.
    try {
        for (const std::string& name : names) {
            sink.setDomainAction(name, action, isRequest);
        }
    } catch (const std::exception& error) {
        KV_LOG_DEBUG("set dns vector failed, ec:%s", error.what());
    }
}

std::string firstDefault(const JsonValue& document, bool domainList)
{
    const JsonValue* divert = json::member(document, "divert");
    const JsonValue* list = domainList ? json::member(json::member(divert, "domain_name"), "domain_name_parse")
                                       : json::member(divert, "route");
    if (json::isArray(list)) {
        for (const JsonValue& object : list->GetArray()) {
            const JsonValue* value = json::member(object, "default");
            // A default that is not a text is passed over and the search goes on:
            // [{"default":5},{"default":"local"}] gives "local".
            if (json::isString(value)) {
                return std::string(value->GetString(), value->GetStringLength());
            }
        }
    }
    // Also the answer when the section is absent or is not an array.
    return "tunnel";
}

} // namespace

void parseDomainNameConfig(const JsonValue& document, DomainNameListSink& sink, RouteAdapter& routes,
                           uint32_t clientMode)
{
    const JsonValue* divert = json::member(document, "divert");
    const JsonValue* domainName = json::member(divert, "domain_name");

    eachOccurrence(
        json::member(domainName, "domain_name_parse"), nullptr,
        [&](const std::string& action, const std::set<std::string>& names) { applyNames(sink, action, names, true); });
    eachOccurrence(
        json::member(domainName, "domain_name_data"), nullptr,
        [&](const std::string& action, const std::set<std::string>& names) { applyNames(sink, action, names, false); });
    // Left empty in the mode without system routes, in which case gather skips the call and the
    // addresses still reach the sink.
    Gathered requestRoute;
    if (clientMode != kModeNoSystemRoutes) {
        requestRoute = [&](const std::string& action, const std::string& address) {
            if (action != "local") {
                routes.addRoute(kHostRouteKind, address);
            }
        };
    }
    // Gathering precedes the apply step, so the system routes of an action's addresses are
    // requested before the sink gets that set.
    eachOccurrence(json::member(divert, "route"), requestRoute,
                   [&](const std::string& action, const std::set<std::string>& addresses) {
                       sink.setIpVector(action, addresses);
                   });
}

std::string defaultDnsAction(const JsonValue& document)
{
    return firstDefault(document, true);
}

std::string defaultRouteAction(const JsonValue& document)
{
    return firstDefault(document, false);
}

} // namespace kvproxy
