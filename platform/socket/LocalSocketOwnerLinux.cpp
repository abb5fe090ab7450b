// The owner of a local socket over the kernel's sock_diag netlink interface.
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/socket/LocalSocketOwner.h"

namespace platform {

namespace {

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

} // namespace

std::optional<uid_t> localSocketOwner(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                                      const boost::asio::ip::address& local, uint16_t localPort)
{
    if (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = peer.is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = static_cast<__u8>(protocol);
    message.request.idiag_states = ~0U;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The kernel looks a TCP socket up by its own side first (source), a UDP socket as the
    // receiver of a datagram from the source (destination): the peer's socket sits on the
    // other side of the request in each.
    const bool tcp = protocol == IPPROTO_TCP;
    putAddress(message.request.id.idiag_src, tcp ? peer : local);
    putAddress(message.request.id.idiag_dst, tcp ? local : peer);
    message.request.id.idiag_sport = htons(tcp ? peerPort : localPort);
    message.request.id.idiag_dport = htons(tcp ? localPort : peerPort);

    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<uid_t> owner;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
        static_cast<ssize_t>(sizeof(message))) {
        alignas(nlmsghdr) char reply[8192];
        const ssize_t length = recv(fd, reply, sizeof(reply), 0);
        if (length > 0) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
            if (NLMSG_OK(header, static_cast<size_t>(length)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                // A socket no process holds any more (closed, or a time-wait or half-open stand-in,
                // which the kernel reports as root's) has no owner to speak of.
                if (found->idiag_inode != 0) {
                    owner = found->idiag_uid;
                }
            }
        }
    }
    close(fd);
    return owner;
}

PeerIdentity userIdentity(uid_t uid)
{
    PeerIdentity identity;
    identity.uid = uid;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return identity;
    }
    identity.gid = found->pw_gid;
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            count = 0;
        }
    }
    groups.resize(static_cast<size_t>(count));
    identity.groups = std::move(groups);
    return identity;
}

} // namespace platform
