// Who owns the other end of a TCP connection or UDP exchange over a local address: the kernel's
// socket table (sock_diag) names the user of each socket, so a TCP or UDP listener on loopback
// can check its peers as a Unix socket checks its peer's credentials.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/channel/PeerCredentials.h"

namespace platform {

// The user of the TCP socket at `peer` connected to our socket at `local`; none when this network
// namespace has no such connection (a peer on another machine included), and none for a socket
// that no process holds any more (closed by its owner, or the kernel's stand-in for a connection
// in time-wait or still being set up, which it reports as root's).
std::optional<uid_t> tcpPeerOwner(const boost::asio::ip::address& peer, uint16_t peerPort,
                                  const boost::asio::ip::address& local, uint16_t localPort);

// The users (each once, in ascending order) of every UDP socket in this network namespace that
// could have sent a datagram from `sender`:`senderPort`. A datagram names no socket: every socket
// on that port may send from that address, not only the one the kernel would deliver an answer
// to. Sockets sharing the port (SO_REUSEADDR) count, and so do sockets bound to another local
// address of the family, since a sender picks its source address per datagram (IP_PKTINFO); an
// IPv6 socket counts for an IPv4 sender unless it is IPv6-only or bound to an IPv6 address that
// is not IPv4-mapped. A socket that no process holds sends nothing and is left out. Empty when no
// socket could be the sender (closed, or not on this machine); none when the kernel's table
// cannot be read.
std::optional<std::vector<uid_t>> udpSenderOwners(const boost::asio::ip::address& sender, uint16_t senderPort);

// A user's identity as a peer: its id, primary group and supplementary groups; none for a user
// the system does not know (then only its id is given).
PeerIdentity userIdentity(uid_t uid);

} // namespace platform
