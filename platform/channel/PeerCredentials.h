// Who is at the other end of a local socket, and whether that peer may drive the helper: root,
// or a member of the helper's group (the group that owns its sockets and message folder).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups
};

// The credentials of a connected Unix stream socket's peer, as the kernel recorded them when
// it connected (SO_PEERCRED, SO_PEERGROUPS); none when the kernel gives none.
std::optional<PeerIdentity> streamPeerIdentity(int fd);

// The id of a group by name; none when the system has no such group.
std::optional<gid_t> groupIdByName(const std::string& name);

// The user id of every user the user database lists (each once, ascending).
std::vector<uid_t> knownUserIds();

// What the user database's files (/etc/passwd, /etc/group) are at the moment: equal stamps mean
// neither changed in between (same file, size and times), so what was read from them holds.
struct UserDatabaseStamp {
    std::vector<long long> fields;
    bool operator==(const UserDatabaseStamp& other) const { return fields == other.fields; }
    bool operator!=(const UserDatabaseStamp& other) const { return fields != other.fields; }
};
UserDatabaseStamp userDatabaseStamp();

// Root always; anyone else only when `group` is set and is the peer's group or one of its
// supplementary groups, or when the peer's user id is one of `users`.
bool peerAllowed(const PeerIdentity& peer, std::optional<gid_t> group, const std::vector<uid_t>& users = {});

// Gives a file to root and `group` (when set) with `mode`. False, errno set, when refused.
bool setOwnerGroupAndMode(const std::string& path, std::optional<gid_t> group, mode_t mode);

} // namespace platform
