// The local users a loopback listener's caller check is tried with, one case each: root and a
// member of the helper's group are trusted, a user in no group is not. A test installs
// kTrustedPeerGroup as the helper's group (installTrustedPeers), makes its client's socket as
// the case's user (trustedPeerSocket, or TrustedPeerDatagrams for a datagram listener) and checks
// the listener serves it or refuses it. A datagram listener is tried with more rows
// (datagramPeerCases): a datagram names an address and port, which more than one user's socket
// may hold, and its socket may be gone by the time it is read.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/LocalPeerTrust.h"
#include "support/DropPrivileges.h"

namespace kvtest {

struct TrustedPeerCase {
    const char* name;
    uid_t uid; // the client's user; its passwd entry decides its groups
    gid_t gid;
    bool trusted; // the client is served
    // A shared port: the client's socket is bound (SO_REUSEADDR) to `boundTo` on a port that the
    // socket of another user (`sharerUid`) holds too, bound to `sharerBoundTo`; the client's
    // datagrams leave from 127.0.0.1 whatever its socket is bound to. Unset: an unbound client.
    const char* boundTo = nullptr;
    uid_t sharerUid = 0;
    gid_t sharerGid = 0;
    const char* sharerBoundTo = nullptr;
    // How the client's socket is made: as the user (Plain), by the user inside a user namespace
    // of its own, where it is root (OwnUserNamespace), or as an IPv6 socket sending to the
    // listener's IPv4-mapped address (Ipv4Mapped).
    enum class Socket { Plain, OwnUserNamespace, Ipv4Mapped } socket = Socket::Plain;
    // The race: the sharer (a member) has a live flow; then the client sends this many datagrams,
    // each from a new socket on the sharer's port (bound to `boundTo`), closed right after its send.
    int racingSends = 0;
};

// User daemon's own group: daemon is a member by its passwd entry alone.
constexpr const char* kTrustedPeerGroup = "daemon";

inline std::vector<TrustedPeerCase> trustedPeerCases()
{
    return {
        {"root", 0, 0, true},
        {"groupMember", 1, 1, true},       // daemon
        {"stranger", 65534, 65534, false}, // nobody, in no group
    };
}

// The users' rows and the rows of what a sender can do with its socket. A datagram is judged by the
// socket that sent it: a stranger's is refused whatever address it takes (sharing the member's
// port, choosing the member's address as its source with IP_PKTINFO, a user namespace, an
// IPv4-mapped address, closing its socket before the datagram is read), and a member's is served
// whoever holds the same port beside it. (Two sockets on one address that both set SO_REUSEADDR
// are left out: the answers go to the one bound last, which the README says.)
inline std::vector<TrustedPeerCase> datagramPeerCases()
{
    using Socket = TrustedPeerCase::Socket;
    std::vector<TrustedPeerCase> cases = trustedPeerCases();
    cases.push_back({"strangerOnAnyBesideMember", 65534, 65534, false, "0.0.0.0", 1, 1, "127.0.0.1"});
    cases.push_back({"memberBesideStrangerOnAny", 1, 1, true, "127.0.0.1", 65534, 65534, "0.0.0.0"});
    // Bound to another address, a stranger still sends from the member's (IP_PKTINFO).
    cases.push_back({"strangerOnAnotherAddressBesideMember", 65534, 65534, false, "127.0.0.2", 1, 1, "127.0.0.1"});
    // A stranger that only holds the member's port on another address denies the member nothing.
    cases.push_back({"memberBesideStrangerOnAnotherAddress", 1, 1, true, "127.0.0.1", 65534, 65534, "127.0.0.2"});
    cases.push_back({"memberBesideRootOnAny", 1, 1, true, "127.0.0.1", 0, 0, "0.0.0.0"});
    cases.push_back(
        {"strangerInAUserNamespace", 65534, 65534, false, nullptr, 0, 0, nullptr, Socket::OwnUserNamespace});
    cases.push_back({"strangerOnAnIpv4MappedAddress", 65534, 65534, false, nullptr, 0, 0, nullptr, Socket::Ipv4Mapped});
    cases.push_back({"memberOnAnIpv4MappedAddress", 1, 1, true, nullptr, 0, 0, nullptr, Socket::Ipv4Mapped});
    // Bind the member's port on another address, send from the member's address, close: again and
    // again while the member's flow is live.
    cases.push_back(
        {"strangerRacingBesideMembersFlow", 65534, 65534, false, "127.0.0.2", 1, 1, "127.0.0.1", Socket::Plain, 200});
    return cases;
}

// A UDP socket of `uid` (root: the test's own) bound to `address`:`port` (0: a port the kernel
// picks) with SO_REUSEADDR, so that another user's socket may share the port; -1 on failure.
int sharedPortSocket(uid_t uid, gid_t gid, const char* address, uint16_t port);

// The local port of an IPv4 socket; 0 while it has none.
uint16_t localPortOf(int fd);

// Sends `payload` from `fd` to 127.0.0.1:`port`, from the source address 127.0.0.1 whatever the
// socket is bound to (IP_PKTINFO); false when not all of it went.
bool sendFromLoopback(int fd, uint16_t port, const std::string& payload);

// A row's datagram client: its socket, and on a shared port the other user's socket beside it.
// Both close with the object.
class TrustedPeerDatagrams {
public:
    explicit TrustedPeerDatagrams(const TrustedPeerCase& peer);
    ~TrustedPeerDatagrams();
    TrustedPeerDatagrams(const TrustedPeerDatagrams&) = delete;
    TrustedPeerDatagrams& operator=(const TrustedPeerDatagrams&) = delete;

    // Both sockets were made (and bound).
    bool ready() const;
    int fd() const { return m_fd; }
    // The port the client's datagrams come from; 0 before an unbound client's first one.
    uint16_t port() const { return localPortOf(m_fd); }
    // Sends `payload` to 127.0.0.1:`port`; false when not all of it went (a datagram the packet
    // filter refused included).
    bool send(uint16_t port, const std::string& payload) const;
    // The race row's sends: each from a new socket of the client's user bound to its address on
    // the sharer's port, sent from 127.0.0.1 and closed at once; how many left their socket.
    int race(uint16_t port, const std::string& payload) const;
    // The sharer's socket (the member's, in the race row); -1 when the row has none.
    int sharer() const { return m_sharer; }
    uint16_t sharerPort() const { return localPortOf(m_sharer); }

private:
    TrustedPeerCase m_peer;
    int m_fd = -1;
    int m_sharer = -1;
};

// A datagram guard that filters nothing, for listener tests in the machine's own network namespace,
// whose packet filter a test never changes: every local user's datagram reaches the listener
// there. The sender rows run with the engine's own guard in namespaces of their own.
kvproxy::DatagramGuard unfilteredDatagrams();

// An IPv4 socket of `type` that the case's user owns (root: the test's own); -1 on failure.
inline int trustedPeerSocket(const TrustedPeerCase& peer, int type)
{
    return peer.uid == 0 ? ::socket(AF_INET, type, 0) : socketOwnedBy(peer.uid, peer.gid, {peer.gid}, AF_INET, type);
}

inline void PrintTo(const TrustedPeerCase& peer, std::ostream* out)
{
    *out << peer.name;
}

inline std::string trustedPeerCaseName(const ::testing::TestParamInfo<TrustedPeerCase>& info)
{
    return info.param.name;
}

} // namespace kvtest
