// A protocol ruler recognises one kind of traffic and may act on it: it tells from the first
// payload bytes of a flow that the flow speaks its protocol (the global payload rulers), gives a
// delay for a destination address, or takes a whole IP packet and answers it itself (the per-game
// rulers of a divert configuration). The protocol filter makes every ruler as a shared pointer of
// its concrete class and is its only caller, on the engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/BufferAllocatedType.h"
#include "common/JsonValue.h"

namespace kvproxy {

class ProtocolRuler {
public:
    // Where a ruler that answers whole packets hands its finished IP packets.
    using PacketCallback = std::function<void(const BufferPtr&)>;

    virtual ~ProtocolRuler() = default;

    // The ruler's name, its key in the filter.
    virtual std::string getName() const = 0;
    // Whether the ruler answers whole packets itself.
    virtual bool isPacketRuler() const { return false; }
    // Reads the ruler's rules (the "rulers" value of its configuration entry).
    virtual void init(const JsonValue& /*rules*/) {}
    // Offers one whole IPv4 packet (from the buffer's first data byte); true when the ruler took it
    // and the caller must not forward it.
    virtual bool handlePacket(const BufferPtr& /*packet*/) { return false; }
    // Whether the payload (from the buffer's first data byte) belongs to the ruler's protocol;
    // `protocol` is the IP protocol number (6 TCP, 17 UDP).
    virtual bool matchPayload(const BufferPtr& /*payload*/, uint8_t /*protocol*/) const { return false; }
    // True with the delay in milliseconds when the ruler has one for the address (host byte
    // order); `delay` is left alone otherwise.
    virtual bool getDelay(const uint32_t& /*address*/, int32_t& /*delay*/) { return false; }
    // A positive answer of this ruler is to be ignored.
    virtual bool isPassThrough() const { return false; }
    virtual void setPacketCallback(const PacketCallback& /*callback*/) {}
};

} // namespace kvproxy
