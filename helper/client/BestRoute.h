// The machine's best route as the local-server reader needs it: the interface of the default
// route, the default IPv4 gateway and the interface's address in the gateway's network. The
// queries themselves are the engine's network utilities; the engine client hands them in, and a
// missing query finds nothing.
#pragma once

#include <functional>
#include <string>

namespace kvproxy {

struct NetworkQueries {
    std::function<std::string()> defaultInterfaceName;
    std::function<std::string()> defaultGateway;
    // (interface name, gateway) -> the interface's IPv4 address in the gateway's network, or "".
    std::function<std::string(const std::string&, const std::string&)> addressInGatewayNetwork;
};

struct BestRoute {
    std::string interfaceName; // empty when no route was found
    std::string gateway;
    std::string address; // empty when the interface has no address in the gateway's network
};

BestRoute findBestRoute(const NetworkQueries& queries);

} // namespace kvproxy
