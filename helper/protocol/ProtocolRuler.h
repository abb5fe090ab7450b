// A protocol ruler recognises one kind of traffic. The payload rulers of the protocol filter tell
// from the first payload bytes of a flow whether it speaks their protocol.
#pragma once

#include <cstdint>
#include <string>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class ProtocolRuler {
public:
    virtual ~ProtocolRuler() = default;

    // The ruler's name, its key in the filter.
    virtual std::string getName() const = 0;
    // Whether the payload (from the buffer's first data byte) belongs to the ruler's protocol;
    // `protocol` is the IP protocol number (6 TCP, 17 UDP).
    virtual bool matchPayload(const BufferPtr& payload, uint8_t protocol) const { return false; }
};

} // namespace kvproxy
