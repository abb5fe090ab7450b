// Feeds arbitrary pushed options, as a relay sends them, to every tun-property reader: each either
// applies what it can to the builder or throws one of the engine's exceptions (the tun set-up
// edge catches those); none may crash, hang or read out of range. The first input byte chooses
// the readers' quiet flag and the MTU ceiling.
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "common/options/OptionList.h"
#include "tun/client/TunBuilderCapture.h"
#include "tun/client/TunProp.h"

namespace {

template <typename Step> void tryStep(Step step)
{
    try {
        step();
    } catch (const std::exception&) {
        // The set-up edge reports these; the fuzz target only asks that nothing worse happens.
    }
}

void applyAll(const kvproxy::OptionList& options, bool quiet, int maxMtu)
{
    using namespace kvproxy;
    TunBuilderCapture builder;
    TunProp::State state;
    unsigned ifconfigBits = TunProp::IFCONFIG_IPV4 | TunProp::IFCONFIG_IPV6;
    tryStep([&] { ifconfigBits = TunProp::tunIfconfig(builder, &state, options); });
    tryStep([&] { TunProp::routeGateway(options); });
    tryStep([&] { TunProp::addRouteMetricDefault(builder, options, quiet); });
    tryStep([&] { TunProp::addRoutes(builder, options, ifconfigBits, quiet); });
    tryStep([&] { TunProp::setMtu(builder, &state, options, 1500, maxMtu); });
    tryStep([&] { TunProp::addDhcpOptions(builder, options, quiet); });
    std::ostringstream text;
    TunBuilderCapture::renderAddressList(text, "Tunnel Addresses", builder.m_tunnelAddresses);
    TunBuilderCapture::renderRouteList(text, "Add Routes", builder.m_addRoutes);
    TunBuilderCapture::renderRouteList(text, "Exclude Routes", builder.m_excludeRoutes);
    TunBuilderCapture::renderDnsServerList(text, "DNS Servers", builder.m_dnsServers);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool quiet = (data[0] & 1) != 0;
    const int maxMtu = (data[0] & 2) != 0 ? 1500 : 9000;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        applyAll(kvproxy::OptionList::fromPushedOptions(text), quiet, maxMtu);
    } catch (const std::exception&) {
        // Text the option parser refuses never reaches the readers.
    }
    return 0;
}
