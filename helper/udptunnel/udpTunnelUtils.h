// The datagrams that cross one pooled connection of the multiplexed UDP tunnel, and their readers
// and writers: the control packet (negotiation request, the relay's acceptance or close request),
// a client's datagram with its 16-bit tunnel id placed into it, the wrapped packet that carries a
// client's connect message (or the relay's reply) behind a 9-byte header, and the keep-alive with
// its echo. Stateless; every reader checks its lengths before it reads.
//
// Wrap header: [0x89][6 zero bytes][tunnel id: 2, big-endian][inner packet].
// Keep-alive: [0x8C][0x80][0][send time in ms, low 32 bits, big-endian].
// Tunnelled datagram: the client's own datagram with bit 0 of its flag set and the tunnel id at a
// position fixed by its flag bits (a probe: 3 or 2; a multi-link datagram: 7 + 4 (bit 6) + 2
// (bit 5) + 12 (bit 1)).
#pragma once

#include <cstdint>
#include <string>

#include "common/BufferAllocatedType.h"

namespace kvproxy::udpTunnelUtils {

inline constexpr uint8_t kWrapFlag = 0x89;
inline constexpr size_t kWrapHeaderSize = 9;
inline constexpr size_t kKeepAliveSize = 7;

// The negotiation request: hop data header (0, AE DB, 1, length) and the encoded DataOption.
BufferPtr buildControlPacket(const std::string& payload);
// A relay answer that accepts the connection (DataAck with an ErrorMessage of code 0).
bool isNegotiationAccepted(const BufferPtr& buffer);
// A relay answer that asks to close it (code 2); the header is consumed from the buffer.
bool isCloseRequest(const BufferPtr& buffer);
// A keep-alive stamped with `now` (milliseconds, low 32 bits); null when no buffer could be made.
BufferPtr buildKeepAlive(uint32_t now);
bool parseKeepAliveEcho(const BufferPtr& buffer, uint32_t& sendTime);
// A client's datagram with the tunnel id put in (a new buffer; in the overwrite cases the id is
// first written into the client's own buffer). Null for a datagram that fits no shape.
BufferPtr setID(const BufferPtr& datagram, uint16_t tunnelId);
// The packet for the client named by the tunnel id: a new buffer with the inner packet of a
// wrapped one (`wrapped` set), or the received buffer itself. Null for anything else.
BufferPtr getID(BufferPtr& buffer, uint16_t& tunnelId, bool& wrapped);

} // namespace kvproxy::udpTunnelUtils
