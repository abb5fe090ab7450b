// What the direct outbounds (and the local DNS responder) share: the settings of their sockets and
// the preparation of their read buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"

namespace kvproxy {

// Given by the creator (the local control object fills it from the configuration).
struct DirectSocketSettings {
    // Bound to with port 0 when not empty (an IPv4 or IPv6 address text).
    std::string bindAddress;
    // Keeps a socket out of the tunnel (binds it to the primary interface); called once on every
    // new socket with the flow's tag byte, its result ignored. May be empty.
    std::function<bool(int, uint8_t)> protect;
};

// A read buffer prepared as a new frame: the given one (its capacity raised to the frame's when
// smaller) or a new one, empty, its data starting behind the frame's head room.
BufferPtr prepareFrame(const BufferPtr& buffer);

// The flow endpoint's IPv4 address.
boost::asio::ip::address endpointAddress(const EndPointAdapter& endpoint);

// "prefix" + local address|port|remote address|port.
std::string keyTextOf(const std::string& prefix, const std::string& localAddress, uint16_t localPort,
                      const std::string& remoteAddress, uint16_t remotePort);

} // namespace kvproxy
