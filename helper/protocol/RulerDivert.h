// What a flow's payload protocol decides before the rules: a global ruler that recognised the first
// payload names the flow's domain, and its out tag, where it has one, is the flow's divert action.
// Shared by the gateway's and the divert RPC's dispatch of TCP and UDP flows.
#pragma once

#include <string>

#include "client/EndPointAdapter.h"

namespace kvproxy {

// `ruler`: the name of the ruler that recognised the payload (ProtocolFilter::matchProtocol),
// empty when none did. The destination takes the name as its domain and, when the ruler has an out
// tag, that tag as its divert type (logged; `stream`: a TCP flow, whose line names its process).
// True when it took a tag: the flow's outbound is decided and no rule is asked.
bool divertByRuler(EndPointAdapter& destination, const std::string& ruler, bool stream);

} // namespace kvproxy
