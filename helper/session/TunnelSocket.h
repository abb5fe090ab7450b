// What the relay tunnels over a stream socket (TunnelTcp and its forms, TlsDatagramTunnel) share:
// the set-up of their socket before it connects, and the read of the relay's bytes into a frame.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "session/DirectSocket.h"
#include "session/Handshake.h"

namespace kvproxy {

// Opens the socket in the relay's family, lets the protect function see it (with the flow's tag),
// binds it to the bind address when one is set and turns Nagle off for a flow that goes through
// the tunnel. Throws a Boost system error when the socket cannot be opened or bound.
void setUpTunnelSocket(Handshake& socket, const boost::asio::ip::tcp::endpoint& relay,
                       const DirectSocketSettings& settings, const EndPointAdapter& flow);

// Arms one read of `socket` into a frame prepared from `buffer` (prepareFrame); the completion goes
// to `onRead` of the tunnel, which the read holds until then. Nothing without a socket.
template <class Tunnel>
void readIntoFrame(const std::shared_ptr<Handshake>& socket, const BufferPtr& buffer, std::shared_ptr<Tunnel> tunnel,
                   void (Tunnel::*onRead)(const BufferPtr&, const boost::system::error_code&, size_t))
{
    if (!socket) {
        return;
    }
    BufferPtr frame = prepareFrame(buffer);
    socket->asyncReceive(
        boost::asio::buffer(frame->data(), frame->capacity() - frame->offset()),
        [tunnel = std::move(tunnel), frame, onRead](const boost::system::error_code& error, size_t bytes) {
            ((*tunnel).*onRead)(frame, error, bytes);
        });
}

} // namespace kvproxy
