// The local users a loopback listener's caller check is tried with, one case each: root and a
// member of the helper's group are trusted, a user in no group is not. A test installs
// kTrustedPeerGroup as the helper's group (installTrustedPeerGroup), makes its client's socket as
// the case's user (trustedPeerSocket, or TrustedPeerDatagrams for a datagram listener) and checks
// the listener serves it or refuses it. A datagram listener is tried with the rows of a shared
// port too (datagramPeerCases): a datagram names an address and port, which more than one user's
// socket may hold.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// The users' rows and the shared-port rows: a stranger's socket beside a member's on one port makes
// either's datagram one a stranger may have sent; a port shared with root is the member's still.
inline std::vector<TrustedPeerCase> datagramPeerCases()
{
    std::vector<TrustedPeerCase> cases = trustedPeerCases();
    cases.push_back({"strangerOnAnyBesideMember", 65534, 65534, false, "0.0.0.0", 1, 1, "127.0.0.1"});
    cases.push_back({"memberBesideStrangerOnAny", 1, 1, false, "127.0.0.1", 65534, 65534, "0.0.0.0"});
    cases.push_back({"memberAndStrangerOnAny", 1, 1, false, "0.0.0.0", 65534, 65534, "0.0.0.0"});
    // Bound to another address, a stranger still sends from the member's (IP_PKTINFO).
    cases.push_back({"strangerOnAnotherAddressBesideMember", 65534, 65534, false, "127.0.0.2", 1, 1, "127.0.0.1"});
    cases.push_back({"memberBesideRootOnAny", 1, 1, true, "127.0.0.1", 0, 0, "0.0.0.0"});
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
    bool ready() const { return m_fd >= 0 && (m_sharer >= 0 || m_peer.boundTo == nullptr); }
    int fd() const { return m_fd; }
    // The port the client's datagrams come from; 0 before an unbound client's first one.
    uint16_t port() const { return localPortOf(m_fd); }
    // Sends `payload` to 127.0.0.1:`port`; false when not all of it went.
    bool send(uint16_t port, const std::string& payload) const;

private:
    TrustedPeerCase m_peer;
    int m_fd = -1;
    int m_sharer = -1;
};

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
