// What the direct outbounds (and the local DNS responder) share: the settings of their sockets and
// the preparation of their read buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "common/FarloLog.h"

namespace kvproxy {

// Keeps a socket out of the tunnel (binds it to the primary interface); called once on every new
// socket with the flow's tag byte, its result ignored.
using SocketProtect = std::function<bool(int, uint8_t)>;

// Given by the creator (the local control object fills it from the configuration).
struct DirectSocketSettings {
    // Bound to with port 0 when not empty (an IPv4 or IPv6 address text).
    std::string bindAddress;
    // May be empty.
    SocketProtect protect;
};

// Settings for a socket made now: the configured local address (the divert configuration's
// "local"."server"."localaddress", taken over in the client modes that use it) as the bind
// address, and `protect`. Read at each use on the engine thread, where the configuration is
// written, so a socket made after a divert start binds to the address that start brought.
DirectSocketSettings configuredSockets(SocketProtect protect);

// Keeps a new direct socket toward `destination` out of the tunnel (settings.protect), except
// toward this machine's loopback: a socket bound to the primary interface cannot reach the
// local listeners on 127.0.0.0/8 (the HTTP filter's service, the CDN optimizer) and would wait
// for a connection that never comes.
void protectDirectSocket(const DirectSocketSettings& settings, int fd, const EndPointAdapter& destination);

// A read buffer prepared as a new frame: the given one (its capacity raised to the frame's when
// smaller) or a new one, empty, its data starting behind the frame's head room.
BufferPtr prepareFrame(const BufferPtr& buffer);

// The flow endpoint's IPv4 address.
boost::asio::ip::address endpointAddress(const EndPointAdapter& endpoint);

// "prefix" + local address|port|remote address|port.
std::string keyTextOf(const std::string& prefix, const std::string& localAddress, uint16_t localPort,
                      const std::string& remoteAddress, uint16_t remotePort);

// keyTextOf for a socket: the bare prefix without one; a peer that cannot be read (an unconnected
// socket) counts as 0.0.0.0 port 0 and is logged with `failureLine` ("...%s" for the reason).
template <typename Socket>
std::string socketKeyText(const std::string& prefix, const std::shared_ptr<Socket>& socket, const char* failureLine)
{
    if (!socket) {
        return prefix;
    }
    boost::system::error_code error;
    const auto local = socket->local_endpoint(error);
    auto remote = socket->remote_endpoint(error);
    if (error) {
        KV_LOG_ERROR(failureLine, error.message().c_str());
        remote = decltype(remote)(boost::asio::ip::address_v4::any(), 0);
    }
    return keyTextOf(prefix, local.address().to_string(), local.port(), remote.address().to_string(), remote.port());
}

} // namespace kvproxy
