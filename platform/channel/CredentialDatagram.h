// Unix datagram sockets whose every datagram carries the sender's credentials, checked by the
// kernel (SCM_CREDENTIALS): the helper's local management socket answers only root and the
// members of its group, whatever the file permissions say.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <vector>

#include "platform/channel/PeerCredentials.h"

namespace platform {

// Asks the kernel to attach the sender's credentials to every datagram read from `fd`.
bool enablePassCredentials(int fd);

struct DatagramSender {
    sockaddr_un address{};
    socklen_t length = 0; // 0 or only the family: the sender has no address to answer to
};

// Reads one datagram into `data` (at most `size` bytes) without blocking. Returns its length, or
// -1 with errno set (EAGAIN when none is waiting). `peer` gets the sender's credentials, with the
// supplementary groups of its user from the group database; none when the kernel attached none.
ssize_t receiveWithCredentials(int fd, void* data, size_t size, std::optional<PeerIdentity>& peer,
                               DatagramSender& sender);

// The groups the user belongs to by the group database, the primary group included.
std::vector<gid_t> groupsOfUser(uid_t uid, gid_t primary);

} // namespace platform
