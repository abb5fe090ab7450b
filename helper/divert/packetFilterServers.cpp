#include "divert/packetFilter.h"

namespace kvproxy {

void PacketFilter::parseClientDivert(const std::string&) {}
void PacketFilter::setServerIpsLocal() {}

} // namespace kvproxy
