// The state directory's files and the system files we replace: plain POSIX calls, each write
// synced before it counts, each replacement whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/store/StateFiles.h"

namespace platform {

namespace {

// Files of ours stay small; anything bigger was not written by us and is not read.
constexpr size_t kMaxFileSize = 1 << 20;

bool writeAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}

} // namespace

std::optional<std::string> readStateFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || content.size() + static_cast<size_t>(n) > kMaxFileSize) {
            const bool ok = n == 0;
            close(fd);
            if (!ok) {
                errno = EIO;
                return std::nullopt;
            }
            return content;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
}

namespace {

// Syncs the folder that holds `path`, so a rename into it is durable.
void syncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes `content` into a new temporary file beside `target` (the same folder keeps the rename on
// one file system), gives it `mode` and, when `owner` is set, that owner, syncs it and renames it
// over `target`. The temporary file's name starts with a dot and is unique, so writers of other
// processes and a file a killed run left behind never meet it. errno is kept from the failing call.
bool renameNewFileOver(const std::string& target, const std::string& content, mode_t mode, const struct stat* owner)
{
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folder + "." + name + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool done = fchmod(fd, mode) == 0 && (owner == nullptr || fchown(fd, owner->st_uid, owner->st_gid) == 0) &&
                writeAll(fd, content);
    int saved = errno;
    if (close(fd) != 0 && done) {
        done = false;
        saved = errno;
    }
    if (done && rename(temporary.c_str(), target.c_str()) != 0) {
        done = false;
        saved = errno;
    }
    if (!done) {
        unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    syncFolderOf(target);
    return true;
}

} // namespace

bool writeStateFileAtomic(const std::string& path, const std::string& content)
{
    return renameNewFileOver(path, content, 0600, nullptr);
}

bool replaceFileWhole(const std::string& path, const std::string& content)
{
    // A link (the resolver file often is one) stays: the file it leads to is replaced.
    std::string target = path;
    struct stat old {};
    const bool existed = stat(path.c_str(), &old) == 0;
    if (existed) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            return false;
        }
        target = resolved;
        free(resolved);
    } else if (errno != ENOENT) {
        return false;
    }
    const mode_t mode = existed ? (old.st_mode & 07777) : 0644;
    if (renameNewFileOver(target, content, mode, existed ? &old : nullptr)) {
        return true;
    }
    // A file mounted over its place (a container's bind-mounted resolver file) cannot be replaced
    // by a rename; it can only be rewritten where it is.
    if (errno != EBUSY && errno != EXDEV) {
        return false;
    }
    const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, content);
    return close(fd) == 0 && written;
}

bool makeStateDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

} // namespace platform
