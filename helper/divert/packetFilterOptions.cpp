#include "divert/packetFilter.h"

namespace kvproxy {

void PacketFilter::initDnsResponseReplace(const std::string&) {}
void PacketFilter::initDomainsModify(const std::string&) {}
void PacketFilter::initHttpIntercept(const std::string&) {}
void PacketFilter::updateDnsConfig(const std::string&) {}
void PacketFilter::setDivertOption(const std::string&) {}
void PacketFilter::applyPortRule(const JsonValue&, bool) {}
void PacketFilter::applyDomainActionChange(const JsonValue&, bool) {}
void PacketFilter::applyHostsChange(const JsonValue&) {}
void PacketFilter::setDomainCallbacks(const DnsRouteCallback&, const DomainActionCallback&) {}
std::string PacketFilter::lookUpTunnelIpByLocalIp(const std::string&) { return {}; }
std::string PacketFilter::lookUpHostByIp(const std::string&) { return {}; }
void PacketFilter::addResolvedIps(const std::string&, const std::vector<uint32_t>&, const std::string&) {}
void PacketFilter::consolidateDivertConfig(const std::string&) {}

} // namespace kvproxy
