// A child process that runs as another user.
#include "support/DropPrivileges.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvtest {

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

} // namespace kvtest
