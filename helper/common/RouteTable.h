// The system's IPv4 default gateway, read from the kernel's routing table of the calling
// thread's network namespace, and host-name resolution to IPv4 texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvproxy {

// Dotted text of the default IPv4 gateway. The last default route with a gateway in the table
// wins. The answer is kept process-wide: when no default route is found, the last one found
// before is returned (empty text when none ever was).
std::string getDefaultGateway();

// The gateway of the last default route with a gateway in routing-table text in the kernel's
// /proc/net/route format; none when there is no such line. Pure function.
std::optional<std::string> parseDefaultGateway(const std::string& routeTable);

// Every IPv4 address of the name, in the resolver's order; empty when the lookup fails.
std::vector<std::string> resolveIpv4(const std::string& host);

} // namespace kvproxy
