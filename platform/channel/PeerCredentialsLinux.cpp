// Peer credentials of local sockets on Linux.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/channel/PeerCredentials.h"

namespace platform {

// Finds out who a local peer is and decides whether it may pass. Socket options give a connected
// peer's ids and groups, the system databases give group and user ids by lookup, and the access
// check compares such values without any lookup of its own. The stamp of the database files lets a
// caller keep looked-up values until a file changes.
std::optional<PeerIdentity> streamPeerIdentity(int fd)
{
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) {
        return std::nullopt;
    }
    PeerIdentity peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    // The supplementary groups at connect time; the kernel reports how much room it needs.
    std::vector<gid_t> groups(16);
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            peer.groups = std::move(groups);
            return peer;
        }
        if (errno != ERANGE) {
            break;
        }
        // On ERANGE the kernel has put the needed size into bytes: a peer with 20 groups fails
        // with room for 16, gets 80 back, and the next try has room for 80 / 4 + 1 = 21.
        groups.resize(bytes / sizeof(gid_t) + 1);
    }
    // Without the supplementary groups only the primary group counts.
    return peer;
}

std::optional<gid_t> groupIdByName(const std::string& name)
{
    if (name.empty()) {
        return std::nullopt;
    }
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(4096);
    while (true) {
        const int error = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles from 4096 bytes up to 1 MiB; an entry that does not fit even then
        // counts as not found.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return found->gr_gid;
    }
}

std::vector<uid_t> knownUserIds()
{
    // The enumeration's place in the database is the process's: one reader at a time.
    static std::mutex enumeration;
    std::lock_guard<std::mutex> lock(enumeration);
    std::vector<uid_t> users;
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    setpwent();
    while (true) {
        const int error = getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // The end of the list arrives here, and so does any other failure, which leaves the users
        // read so far.
        if (error != 0 || found == nullptr) {
            break;
        }
        users.push_back(found->pw_uid);
    }
    endpwent();
    // unique drops only neighbouring equals, so sorting has to come first: 1000, 0, 1000 becomes
    // 0, 1000.
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    return users;
}

UserDatabaseStamp userDatabaseStamp()
{
    UserDatabaseStamp stamp;
    for (const char* path : {"/etc/passwd", "/etc/group"}) {
        struct stat status {};
        if (stat(path, &status) != 0) {
            // A missing file adds a single -1 where a present one adds seven fields, so its
            // appearing or vanishing changes the stamp.
            stamp.fields.push_back(-1);
            continue;
        }
        // The change time is included because it moves even when a tool sets the modification time
        // back.
        stamp.fields.insert(stamp.fields.end(),
                            {static_cast<long long>(status.st_dev), static_cast<long long>(status.st_ino),
                             static_cast<long long>(status.st_size), static_cast<long long>(status.st_mtim.tv_sec),
                             static_cast<long long>(status.st_mtim.tv_nsec),
                             static_cast<long long>(status.st_ctim.tv_sec),
                             static_cast<long long>(status.st_ctim.tv_nsec)});
    }
    return stamp;
}

bool peerAllowed(const PeerIdentity& peer, std::optional<gid_t> group, const std::vector<uid_t>& users)
{
    if (peer.uid == 0 || std::find(users.begin(), users.end(), peer.uid) != users.end()) {
        return true;
    }
    // Without a group there is nothing left to match, so only root and the listed users get in.
    if (!group) {
        return false;
    }
    return peer.gid == *group || std::find(peer.groups.begin(), peer.groups.end(), *group) != peer.groups.end();
}

bool setOwnerGroupAndMode(const std::string& path, std::optional<gid_t> group, mode_t mode)
{
    // Owner comes before mode: chown may clear set-id bits, and the mode then opens the file to
    // the new group rather than the old one. When chmod fails, the new owner stays.
    if (group && chown(path.c_str(), 0, *group) != 0) {
        return false;
    }
    return chmod(path.c_str(), mode) == 0;
}

} // namespace platform
