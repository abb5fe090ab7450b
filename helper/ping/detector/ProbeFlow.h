// Probe flows: a detector or probe (the input side) joined to a tunnel transport (the output
// side) in a flow session of its own, as the delay detection makes them for every measurement
// through the game's tunnel or the bypass path. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "client/EndPointAdapter.h"
#include "client/IntermediaryBase.h"
#include "session/FlowSession.h"

namespace kvproxy {

// The endpoint of a probe target: the IPv4 address, port 0, ICMP, the area as divert type. Null
// when the address is no dotted IPv4 text.
std::shared_ptr<EndPointAdapter> probeTarget(const std::string& address, const std::string& area);
// The probe's source: 0.0.0.0, port 0, the target's protocol and divert type.
EndPointAdapter probeSource(const EndPointAdapter& target);

// The target's output from the hub: the game's control object named by the target's divert type
// makes it (the "tunnel" one where the area has none). Null when none can be made.
std::shared_ptr<OutputTransportBase> hubOutput(IntermediaryBase& hub, const EndPointAdapter& target, uint32_t gameId);

// Joins `input` to `output`: both transports refer to the new session, and the input carries the
// target's divert type. Null (nothing joined) without an output.
std::shared_ptr<FlowSession> openProbeFlow(const std::shared_ptr<boost::asio::io_context>& io,
                                           const std::shared_ptr<InputTransportBase>& input,
                                           const std::shared_ptr<OutputTransportBase>& output,
                                           const std::string& divertType);

} // namespace kvproxy
