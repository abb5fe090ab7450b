// Which local processes may hand the engine flows on its loopback listeners (the hand-over
// endpoint, the HTTP filter's hand-back port, the hook and redirect listeners): root and members
// of the helper's group, the same peers the service channel takes. Such a listener can be reached
// by every local user, who could otherwise take over another user's flows or make the engine
// connect out through the relay on the accelerating user's account. A peer whose socket has no
// owner to be found (it is gone, or not on this machine) is not trusted. The engine client
// installs the group at each start; with none installed only root is trusted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace kvproxy {

// Whether a local peer may hand flows over: (IP protocol, the peer's address and port, our
// socket's address and port).
using LocalPeerCheck = std::function<bool(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                                          const boost::asio::ip::address& local, uint16_t localPort)>;

void installTrustedPeerGroup(const std::string& groupName);

// `protocol` is IPPROTO_TCP or IPPROTO_UDP; `peer` talks to our socket at `local`. A peer whose
// socket this machine does not know (not local, or no longer held by a process) is not trusted.
bool localPeerTrusted(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                      const boost::asio::ip::address& local, uint16_t localPort);

// The listeners' use of a check: whether the peer of an accepted connection, or the sender of a
// datagram received on `socket`, passes `check`. Without a check every peer is refused. A refusal
// is logged as "<listener> peer <address>:<port> is not trusted, refused"; the caller drops the
// connection or datagram.
bool acceptedPeerTrusted(const LocalPeerCheck& check, const boost::asio::ip::tcp::socket& connection,
                         const char* listener);
bool datagramPeerTrusted(const LocalPeerCheck& check, const boost::asio::ip::udp::endpoint& sender,
                         const boost::asio::ip::udp::socket& socket, const char* listener);

} // namespace kvproxy
