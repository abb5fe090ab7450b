// The relay-side (or direct) transport of one flow, made by the control object that the flow's
// divert type names. The flow sessions and tunnels define what it does; the engine client and
// the message hub only hand the shared pointer on.
#pragma once

namespace kvproxy {

class OutputTransportBase {
public:
    virtual ~OutputTransportBase() = default;
};

} // namespace kvproxy
