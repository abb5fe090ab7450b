// Interface addresses: "topology", "ifconfig", "ifconfig-ipv6" and "route-gateway".
#include "common/ip/AddrMaskPair.h"
#include "tun/client/TunProp.h"

namespace kvproxy {

namespace {

// Translates the interface address options into tun_builder_add_address calls, at most one per
// family. tunIfconfig reads the topology first, because it decides how the second word of
// "ifconfig" is understood: a netmask for Subnet, the peer's address for Net30. IPv6 does not
// depend on the topology and carries its own gateway, while the subnet form takes its gateway from
// "route-gateway". Errors are thrown rather than logged, and a State, when given, receives the
// addresses for the tun layer.
enum class Topology { Net30, Subnet };

// Falls back to Net30 when the option is absent; when it is repeated the last one counts. Any
// other word throws, even if no "ifconfig" follows.
Topology readTopology(const OptionList& options)
{
    const Option* option = options.findLast("topology");
    if (option == nullptr) {
        return Topology::Net30;
    }
    option->minArgs(2);
    option->validateArg(1, 16);
    if (option->get(1) == "subnet") {
        return Topology::Subnet;
    }
    if (option->get(1) == "net30") {
        return Topology::Net30;
    }
    throw option_error("only topology 'subnet' and 'net30' supported");
}

// Words 1 and 2 are the local address and the netmask. The prefix length given to the builder is
// derived from that mask, for example 24 from 255.255.255.0.
void applySubnet(TunBuilderBase& builder, TunProp::State* state, const OptionList& options, const Option& option)
{
    option.minArgs(2);
    option.validateArg(1, 256);
    option.validateArg(2, 256);
    const std::string netmask = option.size() >= 3 ? option.get(2) : std::string();
    const IP::AddrMaskPair pair = IP::AddrMaskPair::fromStrings(option.get(1), netmask, "ifconfig");
    // Absent "route-gateway" is no error here: the gateway is then UNSPEC, and is passed to the
    // builder and stored in that form.
    const IP::Addr gateway = TunProp::routeGateway(options);
    if (!pair.m_addr.isIPv4() || !pair.m_netmask.isIPv4()) {
        throw TunProp::tun_prop_error("ifconfig address is not IPv4 (topology subnet)");
    }
    if (!builder.tun_builder_add_address(pair.m_addr.toString(), pair.m_netmask.prefixLen(), gateway.toString(), false,
                                         false)) {
        throw TunProp::tun_prop_error("tun_builder_add_address IPv4 failed (topology subnet)");
    }
    // Written only after the builder accepted the address, so a refused one is not recorded.
    if (state != nullptr) {
        state->m_vpnIp4Addr = pair.m_addr;
        state->m_vpnIp4Gw = gateway;
    }
}

// Words 1 and 2 are the two ends of a point-to-point link; the remote end doubles as the gateway.
void applyNet30(TunBuilderBase& builder, TunProp::State* state, const Option& option)
{
    option.minArgs(3);
    option.validateArg(2, 256);
    const IP::Addr remote = IP::Addr::fromString(option.get(2));
    option.validateArg(1, 256);
    const IP::Addr local = IP::Addr::fromString(option.get(1));
    // The mask of a /30: the last two bits are the host part, which leaves four addresses per
    // block.
    const IP::Addr netmask = IP::Addr::fromString("255.255.255.252");
    if (!local.isIPv4() || !remote.isIPv4()) {
        throw TunProp::tun_prop_error("ifconfig address is not IPv4 (topology net30)");
    }
    // Both ends must share a block. Final bytes 6 and 5 masked with 252 both give 4 and pass; 6
    // and 9 give 4 and 8 and are refused.
    if (local.network(netmask) != remote.network(netmask)) {
        throw TunProp::tun_prop_error("ifconfig addresses are not in the same /30 subnet (topology net30)");
    }
    // The prefix is fixed at 30 to match the mask above. The last argument is true only in this
    // call; the subnet and IPv6 calls pass false.
    if (!builder.tun_builder_add_address(local.toString(), 30, remote.toString(), false, true)) {
        throw TunProp::tun_prop_error("tun_builder_add_address IPv4 failed (topology net30)");
    }
    if (state != nullptr) {
        state->m_vpnIp4Addr = local;
        state->m_vpnIp4Gw = remote;
    }
}

// Returns false only when the option is absent; a present but bad one throws, so true means that
// the builder took the address.
bool applyIpv6(TunBuilderBase& builder, TunProp::State* state, const OptionList& options)
{
    const Option* option = options.findLast("ifconfig-ipv6");
    if (option == nullptr) {
        return false;
    }
    option->minArgs(2);
    option->validateArg(1, 256);
    const IP::AddrMaskPair pair = IP::AddrMaskPair::fromString(option->get(1), "ifconfig-ipv6");
    if (!pair.m_addr.isIPv6() || !pair.m_netmask.isIPv6()) {
        throw TunProp::tun_prop_error("ifconfig-ipv6 address is not IPv6");
    }
    // Stays empty when no gateway word is given, and the builder then receives an empty gateway
    // text.
    std::string gatewayText;
    if (option->size() > 2) {
        option->minArgs(3);
        option->validateArg(2, 256);
        const IP::Addr gateway = IP::Addr::fromString(option->get(2), "ifconfig-ipv6");
        if (!gateway.isIPv6()) {
            throw TunProp::tun_prop_error("ifconfig-ipv6 gateway is not IPv6");
        }
        gatewayText = gateway.toString();
        if (state != nullptr) {
            state->m_vpnIp6Gw = gateway;
        }
    }
    if (!builder.tun_builder_add_address(pair.m_addr.toString(), pair.m_netmask.prefixLen(), gatewayText, true,
                                         false)) {
        throw TunProp::tun_prop_error("tun_builder_add_address IPv6 failed");
    }
    if (state != nullptr) {
        state->m_vpnIp6Addr = pair.m_addr;
    }
    return true;
}

} // namespace

// Accepts IPv4 only, as the result serves the subnet form of "ifconfig"; the IPv6 gateway is the
// second word of "ifconfig-ipv6".
IP::Addr TunProp::routeGateway(const OptionList& options)
{
    const Option* option = options.findLast("route-gateway");
    if (option == nullptr) {
        return IP::Addr();
    }
    option->minArgs(2);
    option->validateArg(1, 256);
    const IP::Addr gateway = IP::Addr::fromString(option->get(1), "route-gateway");
    if (!gateway.isIPv4()) {
        throw tun_prop_error("route-gateway is not IPv4 (IPv6 route-gateway is passed with ifconfig-ipv6 directive)");
    }
    return gateway;
}

// Sets a bit only after the matching helper has returned, so configure can rely on each set bit
// standing for an address the builder accepted.
unsigned TunProp::tunIfconfig(TunBuilderBase& builder, State* state, const OptionList& options)
{
    unsigned bits = 0;
    const Topology topology = readTopology(options);
    if (const Option* option = options.findLast("ifconfig")) {
        if (topology == Topology::Subnet) {
            applySubnet(builder, state, options, *option);
        } else {
            applyNet30(builder, state, *option);
        }
        bits |= IFCONFIG_IPV4;
    }
    if (applyIpv6(builder, state, options)) {
        bits |= IFCONFIG_IPV6;
    }
    return bits;
}

} // namespace kvproxy
