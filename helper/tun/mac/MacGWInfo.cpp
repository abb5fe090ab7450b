// Default gateway discovery through the configuration store.
#include "tun/mac/MacGWInfo.h"

#include "tun/mac/CFValues.h"
#include "tun/mac/InterfaceName.h"

namespace kvproxy {

MacGWInfo::Variant::Variant(IP::Addr::Version version, platform::ConfigStore& store)
{
    const std::string key = std::string("State:/Network/Global/IP") + (version == IP::Addr::V4 ? "v4" : "v6");
    const std::optional<platform::PropertyValue> value = store.copyValue(key);
    // An absent key and a value that is no dictionary both give a null dictionary here.
    const platform::PropertyDict* dict = value ? value->dict() : nullptr;
    iface = CF::string_value(dict, "PrimaryInterface");
    // Clearing the name makes defined() false, so the gateway counts as unknown even if its router
    // address is good.
    if (!isSafeInterfaceName(iface)) {
        iface.clear();
    }
    const std::string routerText = CF::string_value(dict, "Router");
    // No router text leaves the address unset, while malformed text throws and so ends the
    // construction of the whole MacGWInfo, both families included.
    if (!routerText.empty()) {
        router = IP::Addr::fromString(routerText, "MacGWInfo::Variant", version);
    }
}

MacGWInfo::MacGWInfo(platform::ConfigStore& store) : ipv4(IP::Addr::V4, store), ipv6(IP::Addr::V6, store)
{
}

} // namespace kvproxy
