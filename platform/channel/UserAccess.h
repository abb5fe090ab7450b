// People besides root and the helper's group who may use the helper: the users who asked for its
// installation. The install records their user ids in a file that only root can change; the
// helper accepts those ids on its service channel (checked by peer credentials, as the group is)
// and gives them access to its socket and message folder through POSIX ACL entries, so that they
// reach it at once, not only after their next login makes them members of the group.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The user ids listed in `path`, one decimal id a line (blank lines and lines starting with '#'
// skipped; root is never listed). Nothing, with `error` saying why, when the file is missing, is
// not a regular file, or could have been changed by anyone but root: the file and every folder
// above it must belong to root and be writable by root alone (a sticky folder aside).
std::vector<uid_t> readTrustedUserList(const std::string& path, std::string& error);

// Gives each of `users` the access `permissions` (the three bits r, w, x) to `path` through named
// user entries of the file's access ACL. The owner's, the group's and the others' access stay as
// the mode says; earlier named entries are replaced. False, errno set, when the file system refuses.
bool grantUsers(const std::string& path, const std::vector<uid_t>& users, unsigned permissions);

} // namespace platform
