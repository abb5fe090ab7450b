// The owners of local sockets over the kernel's sock_diag netlink interface.
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

    bool send(const void* message, size_t length) const
    {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return sendto(fd, message, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) ==
               static_cast<ssize_t>(length);
    }

    int fd;
};

// One UDP socket of a dump: its local address as 16 bytes (an IPv4 one in the first 4), its
// family, whether it is IPv6-only, its owner and whether a process holds it.
struct UdpSocketEntry {
    int family;
    uint8_t address[16];
    bool v6Only;
    uid_t uid;
    bool held;
};

bool isMapped(const uint8_t (&address)[16])
{
    static const uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address, mappedPrefix, sizeof(mappedPrefix)) == 0;
}

// Whether an IPv6 socket's local address lets it send IPv4 datagrams: the unspecified address
// (dual-stack) or an IPv4-mapped one.
bool carriesIpv4(const uint8_t (&address)[16])
{
    static const uint8_t unspecified[16] = {};
    return std::memcmp(address, unspecified, sizeof(unspecified)) == 0 || isMapped(address);
}

// Every UDP socket of `family` on local port `port`; none when the dump failed. The kernel is
// asked for that port alone (a filter of two port comparisons), and each answer is checked again.
std::optional<std::vector<UdpSocketEntry>> udpSocketsOnPort(int family, uint16_t port)
{
    // Local port >= port, then local port <= port: a true comparison goes on to the next one, a
    // false one jumps past the end, which the kernel takes as "not wanted".
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr filterHeader;
        inet_diag_bc_op filter[4];
    } message{};
    static_assert(sizeof(message) == NLMSG_LENGTH(sizeof(inet_diag_req_v2)) + NLA_HDRLEN + 4 * sizeof(inet_diag_bc_op),
                  "the request is laid out without padding");
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_UDP;
    message.request.idiag_states = ~0U;
    message.filterHeader.nla_len = static_cast<__u16>(NLA_HDRLEN + sizeof(message.filter));
    message.filterHeader.nla_type = INET_DIAG_REQ_BYTECODE;
    const auto filterLength = static_cast<unsigned short>(sizeof(message.filter));
    message.filter[0] = {INET_DIAG_BC_S_GE, 8, static_cast<unsigned short>(filterLength + 4)};
    message.filter[1] = {0, 0, port};
    message.filter[2] = {INET_DIAG_BC_S_LE, 8, static_cast<unsigned short>(filterLength - 8 + 4)};
    message.filter[3] = {0, 0, port};

    DiagSocket diag;
    if (diag.fd < 0 || !diag.send(&message, sizeof(message))) {
        return std::nullopt;
    }
    std::vector<UdpSocketEntry> found;
    alignas(nlmsghdr) char reply[32768];
    while (true) {
        const ssize_t length = recv(diag.fd, reply, sizeof(reply), 0);
        if (length <= 0) {
            return std::nullopt;
        }
        size_t left = static_cast<size_t>(length);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                return found;
            }
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                return std::nullopt;
            }
            const auto* socketFound = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (socketFound->idiag_family != family || ntohs(socketFound->id.idiag_sport) != port) {
                continue;
            }
            UdpSocketEntry entry{};
            entry.family = family;
            std::memcpy(entry.address, socketFound->id.idiag_src, sizeof(entry.address));
            entry.uid = socketFound->idiag_uid;
            entry.held = socketFound->idiag_inode != 0;
            // The IPv6-only flag, which the kernel gives for an unconnected IPv6 socket; a socket
            // that does not say is taken as dual-stack.
            size_t attributesLeft = header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg));
            for (auto* attribute = reinterpret_cast<const rtattr*>(socketFound + 1); RTA_OK(attribute, attributesLeft);
                 attribute = RTA_NEXT(attribute, attributesLeft)) {
                if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1) {
                    entry.v6Only = *static_cast<const uint8_t*>(RTA_DATA(attribute)) != 0;
                }
            }
            found.push_back(entry);
        }
    }
}

} // namespace

std::optional<uid_t> tcpPeerOwner(const boost::asio::ip::address& peer, uint16_t peerPort,
                                  const boost::asio::ip::address& local, uint16_t localPort)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = peer.is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The kernel looks a TCP socket up by its own side (source): the peer's.
    putAddress(message.request.id.idiag_src, peer);
    putAddress(message.request.id.idiag_dst, local);
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);

    DiagSocket diag;
    if (diag.fd < 0 || !diag.send(&message, sizeof(message))) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char reply[8192];
    const ssize_t length = recv(diag.fd, reply, sizeof(reply), 0);
    if (length <= 0) {
        return std::nullopt;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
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

std::optional<std::vector<uid_t>> udpSenderOwners(const boost::asio::ip::address& sender, uint16_t senderPort)
{
    const bool ipv4 = sender.is_v4() || sender.to_v6().is_v4_mapped();
    std::vector<uid_t> owners;
    const auto take = [&owners](const std::vector<UdpSocketEntry>& sockets, auto canSend) {
        for (const UdpSocketEntry& entry : sockets) {
            if (entry.held && canSend(entry)) {
                owners.push_back(entry.uid);
            }
        }
    };
    if (ipv4) {
        const auto v4 = udpSocketsOnPort(AF_INET, senderPort);
        if (!v4) {
            return std::nullopt;
        }
        take(*v4, [](const UdpSocketEntry&) { return true; });
    }
    const auto v6 = udpSocketsOnPort(AF_INET6, senderPort);
    if (!v6) {
        return std::nullopt;
    }
    if (ipv4) {
        take(*v6, [](const UdpSocketEntry& entry) { return !entry.v6Only && carriesIpv4(entry.address); });
    } else {
        take(*v6, [](const UdpSocketEntry& entry) { return !isMapped(entry.address); });
    }
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    return owners;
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
