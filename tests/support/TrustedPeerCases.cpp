/*
 * Opens UDP sockets under chosen user and group ids and sends datagrams from them to a loopback
 * port. The constructor picks the socket arrangement from the case: a lone socket, two sharing one
 * port, or just the sharer when sends are to race. Check ready() before sending, because a socket
 * that could not be opened shows up only there. send() uses the long-lived socket, while race()
 * opens a fresh one each round on the sharer's port.
 */
#include "support/TrustedPeerCases.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace kvtest {

namespace {

sockaddr_in ipv4Address(const char* address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &result.sin_addr);
    return result;
}

// Answers yes to both questions and leaves the string argument untouched.
class OpenGate : public kvproxy::DatagramSenderGate {
public:
    bool refresh(std::string&) override { return true; }
    bool stands(std::string&) override { return true; }
};

} // namespace

kvproxy::DatagramGuard unfilteredDatagrams()
{
    return [](const std::string&, const boost::asio::ip::udp::endpoint&, std::string&) {
        return std::make_unique<OpenGate>();
    };
}

int sharedPortSocket(uid_t uid, gid_t gid, const char* address, uint16_t port)
{
    // Uid 0 takes a plain socket with the process's own ids; other uids go through socketOwnedBy.
    const int fd = uid == 0 ? ::socket(AF_INET, SOCK_DGRAM, 0) : socketOwnedBy(uid, gid, {gid}, AF_INET, SOCK_DGRAM);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    const sockaddr_in local = ipv4Address(address, port);
    // The option must be set before bind, and on both sockets, or the second bind to the same port
    // is refused. Port 0 lets the kernel choose one, which localPortOf can then read.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t localPortOf(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

bool sendFromLoopback(int fd, uint16_t port, const std::string& payload)
{
    sockaddr_in destination = ipv4Address("127.0.0.1", port);
    iovec part{const_cast<char*>(payload.data()), payload.size()};
    // The buffer is aligned for cmsghdr because CMSG_FIRSTHDR points straight into it. CMSG_SPACE
    // counts trailing padding, while CMSG_LEN below does not.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof(destination);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* source = CMSG_FIRSTHDR(&message);
    source->cmsg_level = IPPROTO_IP;
    source->cmsg_type = IP_PKTINFO;
    source->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(CMSG_DATA(source), &info, sizeof(info));
    return ::sendmsg(fd, &message, 0) == static_cast<ssize_t>(payload.size());
}

TrustedPeerDatagrams::TrustedPeerDatagrams(const TrustedPeerCase& peer) : m_peer(peer)
{
    using Socket = TrustedPeerCase::Socket;
    // Tested first, as racing sends open their own sockets later and need only the sharer held
    // here.
    if (peer.racingSends > 0) {
        m_sharer = sharedPortSocket(peer.sharerUid, peer.sharerGid, peer.sharerBoundTo, 0);
    } else if (peer.socket == Socket::OwnUserNamespace) {
        m_fd = socketOwnedBy(peer.uid, peer.gid, {peer.gid}, AF_INET, SOCK_DGRAM, true);
    } else if (peer.socket == Socket::Ipv4Mapped) {
        m_fd = peer.uid == 0 ? ::socket(AF_INET6, SOCK_DGRAM, 0)
                             : socketOwnedBy(peer.uid, peer.gid, {peer.gid}, AF_INET6, SOCK_DGRAM);
    } else if (peer.boundTo == nullptr) {
        m_fd = trustedPeerSocket(peer, SOCK_DGRAM);
    } else {
        m_fd = sharedPortSocket(peer.uid, peer.gid, peer.boundTo, 0);
        // The sharer needs the port the kernel gave the first socket: if that is 40000, it binds
        // 40000 too.
        if (m_fd >= 0) {
            m_sharer = sharedPortSocket(peer.sharerUid, peer.sharerGid, peer.sharerBoundTo, localPortOf(m_fd));
        }
    }
}

bool TrustedPeerDatagrams::ready() const
{
    if (m_peer.racingSends > 0) {
        return m_sharer >= 0;
    }
    return m_fd >= 0 && (m_sharer >= 0 || m_peer.boundTo == nullptr);
}

// Each round closes its socket right after sending, so the sender may be gone before the datagram
// is handled. Rounds that fail to open or send are not counted: five rounds with one failed bind
// return at most 4.
int TrustedPeerDatagrams::race(uint16_t port, const std::string& payload) const
{
    int sent = 0;
    for (int round = 0; round < m_peer.racingSends; ++round) {
        const int fd = sharedPortSocket(m_peer.uid, m_peer.gid, m_peer.boundTo, sharerPort());
        if (fd < 0) {
            continue;
        }
        sent += sendFromLoopback(fd, port, payload) ? 1 : 0;
        ::close(fd);
    }
    return sent;
}

TrustedPeerDatagrams::~TrustedPeerDatagrams()
{
    // Cases that open a single socket leave the other descriptor negative, and it is skipped.
    for (const int fd : {m_fd, m_sharer}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool TrustedPeerDatagrams::send(uint16_t port, const std::string& payload) const
{
    // An IPv6 socket needs an IPv6 destination; the mapped form makes the datagram travel as IPv4
    // to 127.0.0.1.
    if (m_peer.socket == TrustedPeerCase::Socket::Ipv4Mapped) {
        sockaddr_in6 mapped{};
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = htons(port);
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
        return ::sendto(m_fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&mapped),
                        sizeof(mapped)) == static_cast<ssize_t>(payload.size());
    }
    if (m_peer.boundTo != nullptr) {
        return sendFromLoopback(m_fd, port, payload);
    }
    const sockaddr_in destination = ipv4Address("127.0.0.1", port);
    return ::sendto(m_fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                    sizeof(destination)) == static_cast<ssize_t>(payload.size());
}

} // namespace kvtest
