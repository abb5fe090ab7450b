// Fragment reassembly of the multi-link UDP tunnel, one HopPacketManager per tunnel.
#pragma once

#include "fragment/FragmentReassembly.h"

namespace kvproxy::fragment {
struct MultiLinkFamily;
extern template class ReassemblyFragment<MultiLinkFamily>;
extern template class ReassemblyPacket<MultiLinkFamily>;
extern template class ReassemblyManager<MultiLinkFamily>;
} // namespace kvproxy::fragment

using HopUdpFragment = kvproxy::fragment::ReassemblyFragment<kvproxy::fragment::MultiLinkFamily>;
using HopUdpPacket = kvproxy::fragment::ReassemblyPacket<kvproxy::fragment::MultiLinkFamily>;
using HopPacketManager = kvproxy::fragment::ReassemblyManager<kvproxy::fragment::MultiLinkFamily>;
