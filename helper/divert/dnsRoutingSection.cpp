/*
 * Writes the parsed records into one game's tables, all servers first and then the rules, each in
 * document order. Names and geosite codes go through setters that replace, so the last record
 * naming one decides its action on that side. Nothing is cleared here, so entries from an earlier
 * document stay unless overwritten.
 */
#include "divert/dnsRoutingSection.h"

#include <exception>

#include "common/FarloLog.h"
#include "divert/dnsManager.h"
#include "divert/dnsRoutingParser.h"
#include "divert/routeManager.h"
#include "netconf/RouteAdapter.h"

namespace kvproxy {
namespace {

constexpr uint8_t kHostRouteKind = 1;

} // namespace

void setDnsVector(DnsManager& manager, const std::string& action, const std::set<std::string>& domains, bool isRequest)
{
    // The try block encloses the whole loop: names set before an exception keep the new action,
    // and the rest of this set is skipped.
    try {
        for (const std::string& domain : domains) {
            manager.setDomainAction(domain, action, isRequest);
        }
    } catch (const std::exception& e) {
        KV_LOG_DEBUG("set dns vector failed, ec:%s", e.what());
    }
}

void setIpVector(RouteManager& manager, const std::string& action, const std::set<std::string>& addresses)
{
    std::string reason;
    for (const std::string& address : addresses) {
        if (!manager.addRoute(address, action, &reason)) {
            KV_LOG_DEBUG("set ip vector failed, ec:%s", reason.c_str());
        }
    }
}

void parseDnsConfig(const JsonValue& document, DnsRoutingTables& tables)
{
    const DnsRouting routing = parseDnsRouting(document);
    for (const DnsServerRecord& server : routing.servers) {
        setDnsVector(tables.dnsManager, server.action, server.domains, true);
        for (const std::string& code : server.geosite) {
            tables.dnsManager.setRequestGeoSiteAction(code, server.action);
        }
    }
    const bool systemRoutes = tables.clientMode != kNoSystemRoutesMode;
    for (const DnsRuleRecord& rule : routing.rules) {
        setDnsVector(tables.dnsManager, rule.action, rule.domains, false);
        if (!rule.ips.empty()) {
            std::set<std::string> addresses;
            for (const std::string& address : rule.ips) {
                // The set removes repeats for the address table, but system routes are requested
                // per array item: an address listed twice is requested twice and enters the table
                // once. Requests also go out before setIpVector parses the text, so they do not
                // depend on its result.
                addresses.insert(address);
                // Addresses with the action "local" get no system route but still enter the
                // address table below.
                if (systemRoutes && rule.action != "local") {
                    tables.routeAdapter.addRoute(kHostRouteKind, address);
                }
            }
            setIpVector(tables.routeManager, rule.action, addresses);
        }
        for (const std::string& country : rule.geoip) {
            tables.routeManager.addGeoipRoute(country, rule.action);
        }
        for (const std::string& code : rule.geosite) {
            tables.dnsManager.setResponseGeoSiteAction(code, rule.action);
        }
    }
}

} // namespace kvproxy
