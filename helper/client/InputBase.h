// A packet input: where the engine reads the IP packets it accelerates and writes the answers
// back (the tun device, the split-flow socket, the VPN mode's stack). Made and driven by the
// input manager on the engine thread; what an input reads goes to the manager.
#pragma once

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class InputBase {
public:
    virtual ~InputBase() = default;

    // Starts the input; true on success. The flag's meaning is the input's own.
    virtual bool initial(bool flag) = 0;
    // Stops it for good; no packet reaches the manager afterwards.
    virtual void stop() = 0;
    // Sends one packet towards the device or peer (dropped when there is none).
    virtual void write(BufferPtr& buffer) = 0;
};

} // namespace kvproxy
