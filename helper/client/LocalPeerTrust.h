// Which local processes may hand the engine flows on its loopback listeners (the hand-over
// endpoint, the HTTP filter's hand-back port, the hook and redirect listeners): root, members of
// the helper's group and the users the install recorded, the same peers the service channel
// takes. Such a listener can be reached by every local user, who could otherwise take over
// another user's flows or make the engine connect out through the relay on the accelerating
// user's account. The engine client installs the group and the users at each start; with none
// installed only root is trusted.
//
// A TCP peer is judged once, when its connection is accepted: the owner of its socket, looked up
// in the kernel's socket table. A datagram names no socket, and its sender's socket may be gone
// by the time it is read, so a UDP listener is guarded instead: a packet-filter table lets only
// the trusted users' sockets send to it, judged by the kernel as each datagram leaves its socket
// (platform/netfilter/UdpSenderFilter). Nothing is looked up per datagram.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace kvproxy {

// Judges the peer of a TCP connection: (the peer's address and port, our socket's address and
// port, what failed). False, with `failure` saying what failed, when the peer could not be judged
// at all; false with `failure` left empty when it was judged and is not trusted.
using LocalPeerCheck =
    std::function<bool(const boost::asio::ip::address& peer, uint16_t peerPort, const boost::asio::ip::address& local,
                       uint16_t localPort, std::string& failure)>;

// What keeps a UDP listener's datagrams to trusted senders; it lasts as long as the object does.
class DatagramSenderGate {
public:
    virtual ~DatagramSenderGate() = default;
    // Follows a change of the trusted users (the group's members in the user database, the
    // installed group and users) and checks that the filter still stands; the listeners call it
    // on their once-a-second tick (tickSenderGate). False, with `why`, while the filter does not
    // stand: a filter found gone is made again on a later tick.
    virtual bool refresh(std::string& why) = 0;
    // Whether the filter still stands as far as can be told without asking the packet filter (one
    // look at the socket that owns it: the kernel drops the filter the moment that socket
    // closes). False, with `why`, when it is gone. Asked as each datagram is read
    // (senderGateStands), so no stranger's datagram is taken before the next tick finds the filter
    // gone: not into a new flow, nor into a flow whose address and port the stranger took over
    // once the flow's own socket closed.
    virtual bool stands(std::string& why) = 0;
};

// Makes the gate of a UDP listener (`listener` names it in logs and tables: "rpc", "redirect") at
// `local`; none, with `error` saying why, when it cannot be made: the listener then does not open.
using DatagramGuard = std::function<std::unique_ptr<DatagramSenderGate>(
    const std::string& listener, const boost::asio::ip::udp::endpoint& local, std::string& error)>;

// The trusted peers: the helper's group (by name, empty: none) and the users the install recorded.
void installTrustedPeers(const std::string& groupName, const std::vector<uid_t>& users);

// Whether `uid` is trusted: root, a recorded user, or a user whose groups in the user database
// include the helper's group. What was read is kept until the user database's files change.
bool userTrusted(uid_t uid);

// Every trusted user the user database lists (root and the recorded users included), ascending.
std::vector<uid_t> trustedUsers();

// The TCP listeners' check: the owner of the peer's socket is trusted. A peer whose socket this
// machine does not know (not local, or no longer held by a process) is not trusted; one whose
// owner could not be looked up (out of descriptors, say) is refused with `failure` saying why.
bool localPeerTrusted(const boost::asio::ip::address& peer, uint16_t peerPort, const boost::asio::ip::address& local,
                      uint16_t localPort, std::string& failure);

// The UDP listeners' guard: a sender filter table named kSenderFilterPrefix + listener + "_" +
// port in the engine's network namespace, listing trustedUsers().
std::unique_ptr<DatagramSenderGate> guardLocalSenders(const std::string& listener,
                                                      const boost::asio::ip::udp::endpoint& local, std::string& error);
constexpr const char* kSenderFilterPrefix = "quillmoor_helper_";

// Whether the peer of an accepted connection passes `check`. Without a check every peer is
// refused. A refusal is logged as "<listener> peer <address>:<port> is not trusted, refused", or,
// when the peer could not be judged, as "<listener> peer <address>:<port> could not be checked
// (<what failed>), refused"; the caller drops the connection.
bool acceptedPeerTrusted(const LocalPeerCheck& check, const boost::asio::ip::tcp::socket& connection,
                         const char* listener);

// The listener's tick of the gate of `socket`; whether the listener may take datagrams until the
// next tick (`taking`: whether it could until now). While the filter does not stand the listener
// takes none (fails closed): logged once, as "<listener> udp listener takes no datagram until its
// sender filter is back: <why>". When it stands again, what the socket queued meanwhile (unjudged)
// is thrown away.
bool tickSenderGate(DatagramSenderGate& gate, const std::string& listener, boost::asio::ip::udp::socket& socket,
                    bool taking);

// The listener's check of its gate as each datagram is read; whether it may take it (`taking`: whether it could until
// now). A gate found gone is logged as tickSenderGate logs it, and the listener takes no datagram until a tick finds
// the filter back.
bool senderGateStands(DatagramSenderGate& gate, const std::string& listener, bool taking);

// Opens `socket` at `local` behind the gate `guard` makes, which it returns: the gate is made
// before the socket is bound when the port is known, so no datagram reaches the socket unjudged
// (with port 0, what the socket received before its gate stood is thrown away). Throws, with the
// reason, when the gate or the socket cannot be made; without a guard no gate can be. The socket
// does not share its address and port: no other user's socket may bind them beside it and take
// its datagrams.
std::unique_ptr<DatagramSenderGate> openGuardedDatagramSocket(const DatagramGuard& guard, const std::string& listener,
                                                              boost::asio::ip::udp::socket& socket,
                                                              const boost::asio::ip::udp::endpoint& local);

} // namespace kvproxy
