// Who owns the other end of a TCP connection or UDP exchange over a local address: the kernel's
// socket table (sock_diag) names the user of the peer's socket, so a TCP or UDP listener on
// loopback can check its peers as a Unix socket checks its peer's credentials.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "platform/channel/PeerCredentials.h"

namespace platform {

// The user of the socket at `peer` that talks to our socket at `local` (TCP: the connected
// socket; UDP: the socket bound to `peer`); none when this network namespace has no such socket
// (a peer on another machine included), and none for a socket that no process holds any more
// (closed by its owner, or the kernel's stand-in for a connection in time-wait or still being
// set up, which it reports as root's). `protocol` is IPPROTO_TCP or IPPROTO_UDP.
std::optional<uid_t> localSocketOwner(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                                      const boost::asio::ip::address& local, uint16_t localPort);

// A user's identity as a peer: its id, primary group and supplementary groups; none for a user
// the system does not know (then only its id is given).
PeerIdentity userIdentity(uid_t uid);

} // namespace platform
