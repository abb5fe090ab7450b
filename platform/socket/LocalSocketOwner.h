// Who owns the other end of a TCP connection over a local address: the kernel's socket table
// (sock_diag) names the user of each socket, so a TCP listener on loopback can check its peers as
// a Unix socket checks its peer's credentials.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "platform/channel/PeerCredentials.h"

namespace platform {

// The user of the TCP socket at `peer` connected to our socket at `local`; none when this network
// namespace has no such connection (a peer on another machine included), and none for a socket
// that no process holds any more (closed by its owner, or the kernel's stand-in for a connection
// in time-wait or still being set up, which it reports as root's). None too when the socket table
// could not be asked at all (no descriptor left for the lookup socket, say): then `failure`, when
// given, says what failed; it is left empty when the table answered.
std::optional<uid_t> tcpPeerOwner(const boost::asio::ip::address& peer, uint16_t peerPort,
                                  const boost::asio::ip::address& local, uint16_t localPort,
                                  std::string* failure = nullptr);

// A user's identity as a peer: its id, primary group and supplementary groups; none for a user
// the system does not know (then only its id is given).
PeerIdentity userIdentity(uid_t uid);

} // namespace platform
