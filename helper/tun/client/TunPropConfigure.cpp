// The whole translation of a connection's tun options into tun builder calls.
#include "tun/client/RedirectGatewayFlags.h"
#include "tun/client/TunProp.h"

namespace kvproxy {

// Builds the whole tunnel description in one pass over the options, stopping at the first step
// that throws. The bits from tunIfconfig decide which address families the later steps serve:
// addRoutes walks only those families, and the redirect flags are masked by them. Builder calls
// made before a throw are not undone here, so the builder may be left partly filled.
void TunProp::configure(TunBuilderBase& builder, State* state, const IP::Addr& serverAddress, const Config& config,
                        const OptionList& options, bool quiet)
{
    unsigned ifconfigBits = tunIfconfig(builder, state, options);
    if (config.m_layer.type() == Layer::OSI_LAYER_2) {
        // A bridged tunnel carries both families whatever addresses it was given.
        ifconfigBits |= IFCONFIG_IPV4 | IFCONFIG_IPV6;
    }
    // Only a layer 3 tunnel can end here, since layer 2 has just set both bits.
    if (ifconfigBits == 0) {
        throw tun_prop_error("one of ifconfig or ifconfig-ipv6 must be specified");
    }
    const RedirectGatewayFlags redirect(options);
    addRouteMetricDefault(builder, options, quiet);
    addRoutes(builder, options, ifconfigBits, quiet);
    // With only "ifconfig" applied the bits are 1, so rerouteIpv6 stays false whatever
    // redirect-gateway asks for.
    const bool rerouteIpv4 = (ifconfigBits & IFCONFIG_IPV4) && redirect.redirectIpv4();
    const bool rerouteIpv6 = (ifconfigBits & IFCONFIG_IPV6) && redirect.redirectIpv6();
    if (!builder.tun_builder_reroute_gw(rerouteIpv4, rerouteIpv6, redirect.flags())) {
        throw tun_prop_route_error("tun_builder_reroute_gw for redirect-gateway failed");
    }
    addDhcpOptions(builder, options, quiet);
    if (serverAddress.defined() &&
        !builder.tun_builder_set_remote_address(serverAddress.toString(), serverAddress.isIPv6())) {
        throw tun_prop_error("tun_builder_set_remote_address failed");
    }
    if (!builder.tun_builder_set_layer(config.m_layer.value())) {
        throw tun_prop_error("tun_builder_set_layer failed");
    }
    setMtu(builder, state, options, config.m_mtu, config.m_mtuCeiling);
    if (!config.m_sessionName.empty() && !builder.tun_builder_set_session_name(config.m_sessionName)) {
        throw tun_prop_error("tun_builder_set_session_name failed");
    }
}

} // namespace kvproxy
