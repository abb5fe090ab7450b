// Credential-carrying Unix datagrams on Linux.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "platform/channel/CredentialDatagram.h"

namespace platform {

// Reads Unix datagrams together with the sender's process, user and group ids as the kernel
// attaches them. The socket option must be set on the descriptor first, or the receiver finds no
// credentials and leaves the peer unset. When a datagram has them, the receiver adds the user's
// groups from the group database, which gives the caller a full identity to check for access.
bool enablePassCredentials(int fd)
{
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

std::vector<gid_t> groupsOfUser(uid_t uid, gid_t primary)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {primary};
    }
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // A result below zero means the list was too small, and count then holds the number needed: a
    // user in 40 groups fails with 32, and the second call has room for 40.
    if (::getgrouplist(found->pw_name, primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, primary, groups.data(), &count) < 0) {
            return {primary};
        }
    }
    groups.resize(static_cast<size_t>(count));
    return groups;
}

ssize_t receiveWithCredentials(int fd, void* data, size_t size, std::optional<PeerIdentity>& peer,
                               DatagramSender& sender)
{
    iovec vector{data, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_name = &sender.address;
    message.msg_namelen = sizeof(sender.address);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t received = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (received < 0) {
        return received;
    }
    sender.length = message.msg_namelen;
    // Cleared only after a successful read, so on failure the caller's earlier value stays; a
    // datagram without credentials leaves it empty.
    peer.reset();
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
            header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred cred{};
            std::memcpy(&cred, CMSG_DATA(header), sizeof(cred));
            PeerIdentity identity;
            identity.pid = cred.pid;
            identity.uid = cred.uid;
            identity.gid = cred.gid;
            identity.groups = groupsOfUser(cred.uid, cred.gid);
            peer = identity;
        }
    }
    return received;
}

} // namespace platform
