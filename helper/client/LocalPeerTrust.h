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

// The verdict on a local peer. A TCP peer is one socket, trusted or not. A UDP sender is any of
// the sockets that could have sent from its address and port: trusted only when every one of
// them is a trusted user's.
enum class PeerTrust {
    Trusted,
    // A trusted user's socket could be the sender, and so could an untrusted user's: the
    // datagram is refused, while that address still belongs to the trusted user.
    Shared,
    // No trusted user's socket could be the peer (none at all included).
    Untrusted,
};

// Judges a local peer: (IP protocol, the peer's address and port, our socket's address and port).
using LocalPeerCheck = std::function<PeerTrust(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                                               const boost::asio::ip::address& local, uint16_t localPort)>;

void installTrustedPeerGroup(const std::string& groupName);

// `protocol` is IPPROTO_TCP or IPPROTO_UDP; `peer` talks to our socket at `local`. The users are
// judged from the user database (their groups there), since a socket's owner is all the kernel
// names. A peer whose socket this machine does not know (not local, or no longer held by a
// process) is not trusted.
PeerTrust localPeerTrusted(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                           const boost::asio::ip::address& local, uint16_t localPort);

// The listeners' use of a check: whether the peer of an accepted connection passes `check`, and
// the verdict on the sender of a datagram received on `socket`. Without a check every peer is
// refused. A refusal is logged as "<listener> peer <address>:<port> is not trusted, refused" (for
// a shared sender address followed by why); the caller drops the connection or datagram.
bool acceptedPeerTrusted(const LocalPeerCheck& check, const boost::asio::ip::tcp::socket& connection,
                         const char* listener);
PeerTrust datagramPeerTrust(const LocalPeerCheck& check, const boost::asio::ip::udp::endpoint& sender,
                            const boost::asio::ip::udp::socket& socket, const char* listener);

} // namespace kvproxy
