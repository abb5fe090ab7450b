// Fragment reassembly of the UDP and ICMP relay tunnels, one packetManager per tunnel.
#pragma once

#include "fragment/FragmentReassembly.h"

namespace kvproxy::fragment {
struct RelayTunnelFamily;
extern template class ReassemblyFragment<RelayTunnelFamily>;
extern template class ReassemblyPacket<RelayTunnelFamily>;
extern template class ReassemblyManager<RelayTunnelFamily>;
} // namespace kvproxy::fragment

using udpFragment = kvproxy::fragment::ReassemblyFragment<kvproxy::fragment::RelayTunnelFamily>;
using udpPacket = kvproxy::fragment::ReassemblyPacket<kvproxy::fragment::RelayTunnelFamily>;
using packetManager = kvproxy::fragment::ReassemblyManager<kvproxy::fragment::RelayTunnelFamily>;
