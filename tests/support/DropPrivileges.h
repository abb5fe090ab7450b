// Runs a piece of a test as another user: in a child process that drops to `uid` and `gid` (with
// the given supplementary groups) and reports its result as its exit status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace kvtest {

// The child's exit status (the body's result, 0 to 255), or -1 when it could not drop its
// privileges or died. The body runs only in the child and must not return into the test.
int runAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& body);

} // namespace kvtest
