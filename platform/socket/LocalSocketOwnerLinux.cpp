// The owners of local sockets over the kernel's sock_diag netlink interface.
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/socket/LocalSocketOwner.h"

namespace platform {

namespace {

// The field has 16 bytes for either family: an IPv4 address fills the first 4 and the rest stay
// zero. The bytes are already in network order, so nothing is swapped.
void putAddress(__be32 (&field)[4], const boost::asio::ip::address& address)
{
    std::memset(field, 0, sizeof(field));
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(field, bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(field, bytes.data(), bytes.size());
    }
}

// A sock_diag socket, closed with the object.
struct DiagSocket {
    DiagSocket() : fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~DiagSocket()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;

    // A send that takes fewer bytes than the whole message counts as failed too.
    bool send(const void* message, size_t length) const
    {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return sendto(fd, message, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) ==
               static_cast<ssize_t>(length);
    }

    int fd;
};

} // namespace

// Asks for one exact connection and reads one answer. The family is taken from `peer` alone, so
// both addresses must be of the same family for the lookup to mean anything.
std::optional<uid_t> tcpPeerOwner(const boost::asio::ip::address& peer, uint16_t peerPort,
                                  const boost::asio::ip::address& local, uint16_t localPort, std::string* failure)
{
    // Reads errno, so it must be called straight after the call that failed, before anything else
    // can change it.
    auto failed = [failure](const char* step) -> std::optional<uid_t> {
        if (failure != nullptr) {
            *failure = std::string(step) + ": " + std::strerror(errno);
        }
        return std::nullopt;
    };
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the request names a single socket, so one recv is enough and no loop
    // waits for an end mark.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = peer.is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // No cookie is known for the peer's socket; this value tells the kernel to match by addresses
    // and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The kernel looks a TCP socket up by its own side (source): the peer's.
    putAddress(message.request.id.idiag_src, peer);
    putAddress(message.request.id.idiag_dst, local);
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);

    DiagSocket diag;
    if (diag.fd < 0) {
        return failed("cannot open the socket table's lookup socket");
    }
    if (!diag.send(&message, sizeof(message))) {
        return failed("cannot ask the socket table");
    }
    alignas(nlmsghdr) char reply[8192];
    const ssize_t length = recv(diag.fd, reply, sizeof(reply), 0);
    if (length < 0) {
        return failed("cannot read the socket table's answer");
    }
    if (length == 0) {
        return std::nullopt;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    // NLMSG_OK comes first, since the type may be read only once a whole header has arrived. An
    // error message, the kernel's reply when it finds no such connection, fails the type check and
    // gives no owner; `failure` stays untouched because the table did answer.
    if (!NLMSG_OK(header, static_cast<size_t>(length)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // A socket no process holds any more (closed, or a time-wait or half-open stand-in, which the
    // kernel reports as root's) has no owner to speak of.
    if (found->idiag_inode == 0) {
        return std::nullopt;
    }
    return found->idiag_uid;
}

PeerIdentity userIdentity(uid_t uid)
{
    PeerIdentity identity;
    identity.uid = uid;
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The strings of `entry` live in this buffer, so it must outlast the last use of `pw_name`
    // below.
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return identity;
    }
    identity.gid = found->pw_gid;
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small the call fails and puts the number needed in `count`. A user in
    // 40 groups fails with 32 slots, gets 40 and succeeds the second time. If that fails as well,
    // the identity has no supplementary groups, only its id and primary group.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            count = 0;
        }
    }
    // Cuts the unused slots: 3 groups found in 32 slots leave 3, so no zero entry is mistaken for
    // membership in group 0.
    groups.resize(static_cast<size_t>(count));
    identity.groups = std::move(groups);
    return identity;
}

} // namespace platform
