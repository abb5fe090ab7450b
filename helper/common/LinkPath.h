// Relay links of the start configuration's multi-link sections, as the configuration records
// keep them: an entry node with its hops, and the links of one area.
#pragma once

#include <string>
#include <vector>

#include "multi_hop_session/ControlChannelProtocol.pb.h"

namespace kvproxy {

// One link: its entry node and the hops behind it, in document order.
struct LinkPath {
    ControlChannelProtocol::NodeInfo node;
    ControlChannelProtocol::NodeList path;
};

// One area: its name, the address chosen for it (empty when none was) and its links.
struct AreaLinks {
    std::string area;
    std::string server;
    std::vector<LinkPath> links;
};

} // namespace kvproxy
