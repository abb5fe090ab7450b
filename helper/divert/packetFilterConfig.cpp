#include "divert/packetFilter.h"

namespace kvproxy {

void PacketFilter::setDivertConfig(const std::string&, bool) {}
void PacketFilter::parseDnsConfig(const std::string&) {}
void PacketFilter::parseDomainNameConfig(const std::string&) {}
void PacketFilter::applyDefaultActions(std::string, const std::string&) {}

} // namespace kvproxy
