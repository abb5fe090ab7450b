#include "divert/packetFilter.h"

namespace kvproxy {

void PacketFilter::parseTuples(const std::string&) {}
void PacketFilter::parseRouteTuples(const std::string&) {}

} // namespace kvproxy
