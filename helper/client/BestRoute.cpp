// Best-route lookup over the engine's network queries.
#include "client/BestRoute.h"

namespace kvproxy {

// Asks for the default interface and gateway first, since the address query takes both; an unset
// query counts as an empty answer.
BestRoute findBestRoute(const NetworkQueries& queries)
{
    BestRoute route;
    std::string name = queries.defaultInterfaceName ? queries.defaultInterfaceName() : std::string();
    std::string gateway = queries.defaultGateway ? queries.defaultGateway() : std::string();
    // An interface without a gateway, or the reverse, yields a wholly empty route.
    if (name.empty() || gateway.empty()) {
        return route;
    }
    if (queries.addressInGatewayNetwork) {
        route.address = queries.addressInGatewayNetwork(name, gateway);
    }
    route.interfaceName = std::move(name);
    route.gateway = std::move(gateway);
    return route;
}

} // namespace kvproxy
