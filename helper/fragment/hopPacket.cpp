// The multi-link tunnel's reassembly classes, compiled once here.
#include "fragment/hopPacket.h"

namespace kvproxy::fragment {
template class ReassemblyFragment<MultiLinkFamily>;
template class ReassemblyPacket<MultiLinkFamily>;
template class ReassemblyManager<MultiLinkFamily>;
} // namespace kvproxy::fragment
