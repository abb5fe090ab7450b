// Which local processes may hand the engine flows on its loopback listeners (the hand-over
// endpoint, the HTTP filter's hand-back port): root and members of the helper's group, the same
// peers the service channel takes. Such a listener can be reached by every local user, who could
// otherwise take over another user's flows or pick their outbound. The engine client installs
// the group at each start; with none installed only root is trusted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace kvproxy {

// Whether a local peer may hand flows over: (IP protocol, the peer's address and port, our
// socket's address and port).
using LocalPeerCheck = std::function<bool(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                                          const boost::asio::ip::address& local, uint16_t localPort)>;

void installTrustedPeerGroup(const std::string& groupName);

// `protocol` is IPPROTO_TCP or IPPROTO_UDP; `peer` talks to our socket at `local`. A peer whose
// socket this machine does not know (not local) is not trusted.
bool localPeerTrusted(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                      const boost::asio::ip::address& local, uint16_t localPort);

} // namespace kvproxy
