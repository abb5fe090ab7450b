// The relay tunnels' reassembly classes, compiled once here.
#include "fragment/packet.h"

namespace kvproxy::fragment {
template class ReassemblyFragment<RelayTunnelFamily>;
template class ReassemblyPacket<RelayTunnelFamily>;
template class ReassemblyManager<RelayTunnelFamily>;
} // namespace kvproxy::fragment
