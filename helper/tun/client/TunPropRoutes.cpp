// Routes: "route", "route-ipv6", "route-metric" and the bypass routes of the server list. A bad
// route is logged and skipped; it never stops the set-up.
#include "common/FarloLog.h"
#include "common/ip/AddrMaskPair.h"
#include "tun/client/TunProp.h"

namespace kvproxy {

namespace {

// Turns route options into add or exclude calls on the builder. walkRoutes finds the entries of
// one directive and gives each to addIpv4Route or addIpv6Route; these read the words and meet in
// addOneRoute, which checks the network and calls addRoute. Errors travel up as exceptions and are
// caught per entry in walkRoutes. The bypass routes have no words to parse, so they go from
// remoteAddressList straight to addRoute. This bound holds for the metric of a single route and
// for the default metric alike.
constexpr int kMaxMetric = 1000000;

// The optional metric word: -1 for none, 0 to 1000000, anything else a range error.
int readMetric(const Option& option, size_t index)
{
    if (option.size() <= index) {
        return -1;
    }
    const int metric = option.getNum(index);
    // A written -1 counts as no metric, the same as a missing word, and so is let through before
    // the range check.
    if (metric == -1) {
        return -1;
    }
    if (metric < 0 || metric > kMaxMetric) {
        option.rangeError(index, 0, kMaxMetric);
    }
    return metric;
}

void addOneRoute(TunBuilderBase& builder, const Option& option, const IP::AddrMaskPair& pair, int metric,
                 size_t targetIndex, bool ipv6)
{
    if (pair.m_addr.network(pair.m_netmask) != pair.m_addr) {
        throw TunProp::tun_prop_error("route is not canonical");
    }
    const bool versionOk =
        ipv6 ? (pair.m_addr.isIPv6() && pair.m_netmask.isIPv6()) : (pair.m_addr.isIPv4() && pair.m_netmask.isIPv4());
    if (!versionOk) {
        throw TunProp::tun_prop_error(ipv6 ? "route is not IPv6" : "route is not IPv4");
    }
    TunProp::addRoute(builder, TunProp::routeTarget(option, targetIndex), pair.m_addr, pair.m_netmask.prefixLen(),
                      metric, ipv6);
}

// Word order: network, netmask, target, metric, hence the indexes 3 and 4. A metric can therefore
// be given only together with a netmask and a target.
void addIpv4Route(TunBuilderBase& builder, const Option& option)
{
    option.minArgs(2);
    option.validateArg(1, 256);
    option.validateArg(2, 256);
    const std::string netmask = option.size() >= 3 ? option.get(2) : std::string();
    const IP::AddrMaskPair pair = IP::AddrMaskPair::fromStrings(option.get(1), netmask, "route");
    const int metric = readMetric(option, 4);
    addOneRoute(builder, option, pair, metric, 3, false);
}

// The prefix length is part of word 1, so there is no netmask word, and target and metric each sit
// one place earlier than in "route".
void addIpv6Route(TunBuilderBase& builder, const Option& option)
{
    option.minArgs(2);
    option.validateArg(1, 256);
    const IP::AddrMaskPair pair = IP::AddrMaskPair::fromString(option.get(1), "route-ipv6");
    const int metric = readMetric(option, 3);
    addOneRoute(builder, option, pair, metric, 2, true);
}

// Serves both families through the `add` function. `logFormat` must hold exactly two string
// fields: the rendered option, then the error text.
void walkRoutes(TunBuilderBase& builder, const OptionList& options, const char* name, bool quiet,
                void (*add)(TunBuilderBase&, const Option&), const char* logFormat)
{
    const OptionList::IndexList* positions = options.getIndexPtr(name);
    if (positions == nullptr) {
        return;
    }
    for (unsigned position : *positions) {
        const Option& option = options[position];
        // Inside the loop, so the entries after a bad one are still added.
        try {
            add(builder, option);
        } catch (const std::exception& e) {
            if (!quiet) {
                KV_LOG_ERROR(logFormat, option.render().c_str(), e.what());
            }
        }
    }
}

} // namespace

bool TunProp::routeTarget(const Option& option, size_t index)
{
    // The size test comes first, so a missing word is never read and means the tunnel.
    if (option.size() <= index || option.get(index) == "vpn_gateway") {
        return true;
    }
    if (option.get(index) == "net_gateway") {
        return false;
    }
    throw tun_prop_route_error("route destinations other than vpn_gateway or net_gateway are not supported");
}

// Turns a refusal into an exception, which walkRoutes and addRemoteBypassRoute catch for each
// route. A metric of -1 is handed on unchanged.
void TunProp::addRoute(TunBuilderBase& builder, bool add, const IP::Addr& address, unsigned prefixLength, int metric,
                       bool ipv6)
{
    const std::string text = address.toString();
    if (add) {
        if (!builder.tun_builder_add_route(text, prefixLength, metric, ipv6)) {
            throw tun_prop_route_error("tun_builder_add_route failed");
        }
    } else if (!builder.tun_builder_exclude_route(text, prefixLength, metric, ipv6)) {
        throw tun_prop_route_error("tun_builder_exclude_route failed");
    }
}

// A family without its bit is not walked at all, so its routes are neither parsed nor logged.
void TunProp::addRoutes(TunBuilderBase& builder, const OptionList& options, unsigned ifconfigBits, bool quiet)
{
    if (ifconfigBits & IFCONFIG_IPV4) {
        walkRoutes(builder, options, "route", quiet, addIpv4Route, "exception parsing IPv4 route: %s:%s");
    }
    if (ifconfigBits & IFCONFIG_IPV6) {
        walkRoutes(builder, options, "route-ipv6", quiet, addIpv6Route, "exception parsing IPv6 route: %s:%s");
    }
}

// Configure calls this before addRoutes, so the builder knows the default before the first route
// arrives. Every failure, a refusal by the builder included, ends in the catch below, and set-up
// goes on without a default.
void TunProp::addRouteMetricDefault(TunBuilderBase& builder, const OptionList& options, bool quiet)
{
    try {
        const Option* option = options.findLast("route-metric");
        if (option == nullptr) {
            return;
        }
        const int metric = option->getNum(1);
        // The casts fold both bounds into one test: -1 becomes 4294967295, which is above 1000000
        // and refused, while 0 and 1000000 pass.
        if (static_cast<unsigned>(metric) > static_cast<unsigned>(kMaxMetric)) {
            throw tun_prop_error("route-metric is out of range");
        }
        if (!builder.tun_builder_set_route_metric_default(metric)) {
            throw tun_prop_error("tun_builder_set_route_metric_default failed");
        }
    } catch (const std::exception& e) {
        if (!quiet) {
            KV_LOG_ERROR("exception processing route-metric: %s", e.what());
        }
    }
}

// Servers without resolved addresses are passed over, and an address shared by several servers
// appears once, so each is excluded at most once.
IP::AddrList TunProp::remoteAddressList(const ServerList& servers)
{
    IP::AddrList out;
    for (const ServerEntry& server : servers) {
        if (!server.m_resolvedAddresses) {
            continue;
        }
        for (const IP::Addr& addr : *server.m_resolvedAddresses) {
            out.addUnique(addr);
        }
    }
    return out;
}

void TunProp::addRemoteBypassRoute(TunBuilderBase& builder, const ServerList& servers, const IP::Addr& serverAddress,
                                   bool quiet)
{
    for (const IP::Addr& addr : remoteAddressList(servers)) {
        if (addr == serverAddress) {
            continue;
        }
        try {
            // A host route for exactly one address: 32 or 128 prefix bits by family, and -1 for no
            // metric.
            addRoute(builder, false, addr, addr.isIPv6() ? 128 : 32, -1, addr.isIPv6());
        } catch (const std::exception& e) {
            if (!quiet) {
                KV_LOG_ERROR("exception adding remote bypass route: %s:%s", addr.toString().c_str(), e.what());
            }
        }
    }
}

} // namespace kvproxy
