// Runs a piece of a test as another user: in a child process that drops to `uid` and `gid` (with
// the given supplementary groups) and reports its result as its exit status. Or makes a socket
// that user owns, for the test to use as that user's client would.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace kvtest {

// The child's exit status (the body's result, 0 to 255), or -1 when it could not drop its
// privileges or died. The body runs only in the child and must not return into the test.
int runAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& body);

// A new socket (`domain`, `type`) created by a child process running as `uid` and `gid` and passed
// back: the kernel names that user as its owner, while the test drives it (bind, connect, send).
// -1 when it could not be made. The caller closes it. With `ownUserNamespace` the child first
// makes a user namespace of its own in which it is root (its network namespace stays the test's).
int socketOwnedBy(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, int domain, int type,
                  bool ownUserNamespace = false);

// True when `uid` can make a user namespace of its own here (as socketOwnedBy does). The system, not
// the user, decides this: a chrooted process, a container that filters unshare or a kernel without
// user namespaces for unprivileged users refuses it to every user.
bool userNamespaceAllowed(uid_t uid, gid_t gid);

} // namespace kvtest
