// What every relay tunnel puts around its flow's bytes, shared by the stream and datagram forms:
// the session fields and frame of the connect header, the address a datagram header names for an
// endpoint record and back, and the tag in front of a DNS datagram for the relay's DNS port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "session/DatagramHeader.h"
#include "session/RelayConnectHeader.h"

namespace kvproxy {

// The session id and the first 12 token bytes (zeros where the token is shorter or missing).
relay::ConnectFields sessionFields(uint32_t sessionId, const BufferPtr& token);

// A frame buffer holding the connect header of `fields`; null when it does not fit.
BufferPtr connectFrame(const relay::ConnectFields& fields);

// The address a datagram header names for `endpoint`: 127.0.0.1 for `loopback` (DNS goes to the
// relay's own resolver), else the record's IPv4 or IPv6 address; the record's port.
relay::DatagramAddress datagramAddress(const EndPointAdapter& endpoint, bool loopback);

// The sender a datagram header names, as a record of the flow's protocol, divert type and game.
std::shared_ptr<EndPointAdapter> datagramSource(const relay::DatagramAddress& source, const EndPointAdapter& flow);

// The tag the relay's DNS port expects in front of a DNS datagram: the destination's divert type,
// or the game's area for the plain tunnel when the game has one.
std::string dnsTagFor(const EndPointAdapter& destination, uint32_t gameId);

} // namespace kvproxy
