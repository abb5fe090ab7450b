// Where a dispatch writes its decision: the divert action on the flow's remote endpoint, flag bits
// telling the caller what to do next, a nested dispatcher, a reply packet and a delay.
#pragma once

#include <cstdint>
#include <memory>

#include "dispatcher/PacketBuffer.h"

namespace kvproxy {
class EndPointAdapter;
}

namespace dispatcher {

class Dispatcher;

enum OutboundFlag : uint32_t {
    OUTBOUND_BLOCK = 1,             // end the flow (first dispatch)
    OUTBOUND_FORWARD = 2,           // carry it by the remote endpoint's divert type
    OUTBOUND_DEEP_CHECK = 4,        // keep nextDispatcher for the later packets
    OUTBOUND_ECHO_RESPONSE = 8,     // send buffer back after delay
    OUTBOUND_DEEP_CHECK_BLOCK = 16, // end the flow (later packet)
    OUTBOUND_COD_AREA_ECHO = 64,    // send the built reply in buffer back after delay
};

struct OutboundContext {
    explicit OutboundContext(std::shared_ptr<kvproxy::EndPointAdapter> remote = nullptr)
        : remoteEndpoint(std::move(remote))
    {
    }

    // Only ever OR-ed into, so one context collects the bits of every pass it went through.
    uint32_t flags = 0;
    std::shared_ptr<kvproxy::EndPointAdapter> remoteEndpoint;
    std::shared_ptr<Dispatcher> nextDispatcher;
    PacketBufferPtr buffer;
    uint32_t delay = 0; // milliseconds; read only with flag 8 or 64
};

using OutboundContextPtr = std::shared_ptr<OutboundContext>;

} // namespace dispatcher
