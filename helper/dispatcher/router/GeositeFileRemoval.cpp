// Removal of the helper's own geosite file. The folder is resolved once and the file is then
// checked and unlinked relative to an open descriptor of that folder, without following a
// symbolic link in the last step.
#include "dispatcher/router/GeositeFileRemoval.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

namespace dispatcher {
namespace {

// Deletes a file only after its folder, type and owner have been accepted, and reports the first
// failed check as the reason. The directory part is resolved and compared with the resolved data
// folder, while the last name stays unresolved so that a link is judged as a link. Descriptor
// holds the opened directory until the function returns.
std::optional<std::string> canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    if (path.empty() || realpath(path.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

// Both paths must be canonical. The slash test keeps siblings out: "/data" is a prefix of
// "/database" but does not contain it. The root folder already ends in a slash, so it skips that
// test.
bool inside(const std::string& folder, const std::string& candidate)
{
    return candidate == folder ||
           (candidate.size() > folder.size() && candidate.compare(0, folder.size(), folder) == 0 &&
            (folder == "/" || candidate[folder.size()] == '/'));
}

std::optional<gid_t> groupId(const std::string& name)
{
    if (name.empty()) {
        return std::nullopt;
    }
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    // getgrnam_r returns 0 with a null result for an unknown group, so both outcomes are tested.
    if (getgrnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    // A copy would close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

bool removeOwnGeositeFile(const std::string& path, const GeositeFileSettings& settings, std::string& reason)
{
    const std::optional<std::string> folder = canonical(settings.dataFolder);
    if (!folder) {
        reason = "data folder " + settings.dataFolder + " does not exist";
        return false;
    }
    const size_t slash = path.find_last_of('/');
    // "a.dat" gives ".", "/a.dat" gives "/", and "/x/a.dat" gives "/x".
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::optional<std::string> parent = canonical(directory);
    if (name.empty() || name == "." || name == ".." || !parent || !inside(*folder, *parent)) {
        reason = "not inside the data folder " + *folder;
        return false;
    }
    Descriptor dir(open(parent->c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // A symbolic link is examined itself, not its target, so the regular-file test below turns it
    // away.
    if (dir.get() < 0 || fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = "cannot be examined";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    const std::optional<gid_t> helperGid = groupId(settings.helperGroup);
    // If the group cannot be found, only files owned by root pass.
    if (st.st_uid != 0 && !(helperGid && st.st_gid == *helperGid)) {
        reason = "owned by neither root nor the helper's group";
        return false;
    }
    if (unlinkat(dir.get(), name.c_str(), 0) != 0) {
        reason = "unlink failed";
        return false;
    }
    return true;
}

} // namespace dispatcher
