// Applies the "dns" section of a versioned divert document: server records fill the request side
// of the DNS manager, routing rules its response side, the route manager's address and country
// tables, and ask for system routes for diverted addresses.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/JsonValue.h"

namespace kvproxy {

class DnsManager;
class RouteManager;
class RouteAdapter;

// The tables one game's divert policy keeps, as the section writes them.
struct DnsRoutingTables {
    DnsManager& dnsManager;
    RouteManager& routeManager;
    RouteAdapter& routeAdapter;
    uint32_t clientMode; // the game's client mode; mode 10 asks for no system routes
};

// Client mode in which the divert policy leaves system routes alone.
constexpr uint32_t kNoSystemRoutesMode = 10;

// Each name, in set order, gets the action on the chosen side. A failure is logged ("set dns
// vector failed") and ends this set.
void setDnsVector(DnsManager& manager, const std::string& action, const std::set<std::string>& domains, bool isRequest);
// Each address text ("a.b.c.d", "/len" or ":mask" forms) enters the address table with the
// action. A text that does not parse is logged and passed over; the others are applied.
void setIpVector(RouteManager& manager, const std::string& action, const std::set<std::string>& addresses);

// Never fails: a malformed document contributes nothing. Call before the DNS manager's geosite
// matcher is rebuilt, so the codes written here get matchers.
void parseDnsConfig(const JsonValue& document, DnsRoutingTables& tables);

} // namespace kvproxy
