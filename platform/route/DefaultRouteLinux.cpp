// Default routes from the route dump (RouteTable): the main table's unicast routes of prefix length
// 0 with an interface, the lowest metric first.
#include "platform/route/DefaultRoute.h"

#include <linux/rtnetlink.h>
#include <net/if.h>

#include "platform/route/RouteTable.h"

namespace platform {

namespace {

// Both parseRouteDump and readDefaultRoute filter through this, so they agree on what a default
// route is. Index 0 names no interface and could not be turned into a name later.
std::optional<DefaultRouteRecord> asDefaultRoute(const RouteRecord& route)
{
    if (route.prefixLength != 0 || route.type != RTN_UNICAST || route.table != RT_TABLE_MAIN ||
        route.interfaceIndex == 0) {
        return std::nullopt;
    }
    return DefaultRouteRecord{route.family, route.interfaceIndex, route.metric, route.gateway};
}

} // namespace

RouteDumpChunk parseRouteDump(const unsigned char* data, size_t size)
{
    const RouteTableChunk table = parseRouteTableDump(data, size);
    RouteDumpChunk chunk;
    // The end and error marks are carried over even when no route passes the filter, since a chunk
    // without default routes may still be the last.
    chunk.done = table.done;
    chunk.failed = table.failed;
    for (const RouteRecord& route : table.routes) {
        if (std::optional<DefaultRouteRecord> record = asDefaultRoute(route)) {
            chunk.routes.push_back(std::move(*record));
        }
    }
    return chunk;
}

std::optional<DefaultRoute> readDefaultRoute(int family)
{
    const std::optional<std::vector<RouteRecord>> routes = readRouteTable(family);
    if (!routes) {
        return std::nullopt;
    }
    std::optional<DefaultRouteRecord> best;
    for (const RouteRecord& route : *routes) {
        const std::optional<DefaultRouteRecord> record = asDefaultRoute(route);
        // The strict comparison keeps the earlier route on a tie: metrics 100, 50, 50 select the
        // second.
        if (record && (!best || record->metric < best->metric)) {
            best = record;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    char name[IF_NAMESIZE];
    // The interface may have gone since the table was read; the result is then nothing, without
    // trying the route with the next metric.
    if (if_indextoname(best->interfaceIndex, name) == nullptr) {
        return std::nullopt;
    }
    return DefaultRoute{name, best->gateway};
}

} // namespace platform
