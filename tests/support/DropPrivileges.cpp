// A child process that runs as another user.
#include "support/DropPrivileges.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace kvtest {

namespace {

// One byte carrying one file descriptor (SCM_RIGHTS).
struct RightsMessage {
    RightsMessage()
    {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
    }
    RightsMessage(const RightsMessage&) = delete;
    RightsMessage& operator=(const RightsMessage&) = delete;

    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

// In a child that has just changed its user: makes a user namespace of its own in which it is root
// (`map` is "0 UID 1"); false when the system refuses it.
bool enterOwnUserNamespace(const std::string& map)
{
    // Having changed its user, the child is not dumpable, and its /proc files are root's.
    if (prctl(PR_SET_DUMPABLE, 1) != 0 || unshare(CLONE_NEWUSER) != 0) {
        return false;
    }
    const int file = open("/proc/self/uid_map", O_WRONLY | O_CLOEXEC);
    const bool mapped = file >= 0 && write(file, map.data(), map.size()) == static_cast<ssize_t>(map.size());
    if (file >= 0) {
        close(file);
    }
    return mapped && getuid() == 0;
}

std::string rootMapOf(uid_t uid)
{
    return "0 " + std::to_string(uid) + " 1\n";
}

} // namespace

int runAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || getuid() != uid) {
            _exit(254);
        }
        _exit(body() & 0xFF);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 254) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int socketOwnedBy(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, int domain, int type, bool ownUserNamespace)
{
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel) != 0) {
        return -1;
    }
    const int sender = channel[1];
    // Made before the fork: the child of a threaded process allocates nothing.
    const std::string map = rootMapOf(uid);
    const int made = runAsUser(uid, gid, groups, [sender, domain, type, ownUserNamespace, &map] {
        if (ownUserNamespace && !enterOwnUserNamespace(map)) {
            return 1;
        }
        const int fd = socket(domain, type, 0);
        if (fd < 0) {
            return 1;
        }
        RightsMessage sent;
        cmsghdr* rights = CMSG_FIRSTHDR(&sent.message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof(int));
        return sendmsg(sender, &sent.message, 0) == 1 ? 0 : 1;
    });
    close(sender);
    int fd = -1;
    if (made == 0) {
        RightsMessage received;
        if (recvmsg(channel[0], &received.message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) == 1) {
            const cmsghdr* rights = CMSG_FIRSTHDR(&received.message);
            if (rights != nullptr && rights->cmsg_type == SCM_RIGHTS) {
                std::memcpy(&fd, CMSG_DATA(rights), sizeof(int));
            }
        }
    }
    close(channel[0]);
    return fd;
}

bool userNamespaceAllowed(uid_t uid, gid_t gid)
{
    const std::string map = rootMapOf(uid);
    return runAsUser(uid, gid, {gid}, [&map] { return enterOwnUserNamespace(map) ? 0 : 1; }) == 0;
}

} // namespace kvtest
