// The recorded users and their ACL entries on Linux. The ACL is written as the kernel's extended
// attribute "system.posix_acl_access" (the layout of <linux/posix_acl_xattr.h>), so no ACL library
// is needed.
#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "platform/channel/UserAccess.h"

namespace platform {

namespace {

// Reads a list of user ids and gives users access to a file through its ACL. readTrustedUserList()
// checks each folder above the list, then the opened file itself, and parses it only if they pass
// onlyRootMayChange(). grantUsers() builds the whole ACL as bytes, a version followed by entries
// from appendEntry(), and sets it in one call. Neither function keeps state between calls.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kUserObj = 0x01;
constexpr uint16_t kUser = 0x02;
constexpr uint16_t kGroupObj = 0x04;
constexpr uint16_t kMask = 0x10;
constexpr uint16_t kOther = 0x20;
constexpr uint32_t kUndefinedId = 0xffffffffu;

void appendEntry(std::string& acl, uint16_t tag, unsigned permissions, uint32_t id)
{
    // Each entry takes 8 bytes, 2 for the tag, 2 for the permissions and 4 for the id, all
    // little-endian.
    const uint16_t tagLe = htole16(tag);
    const uint16_t permLe = htole16(static_cast<uint16_t>(permissions & 07));
    const uint32_t idLe = htole32(id);
    acl.append(reinterpret_cast<const char*>(&tagLe), sizeof(tagLe));
    acl.append(reinterpret_cast<const char*>(&permLe), sizeof(permLe));
    acl.append(reinterpret_cast<const char*>(&idLe), sizeof(idLe));
}

// Root owns it and nobody else may write it; a root-owned sticky folder (/tmp) lets nobody replace
// what root put in it.
bool onlyRootMayChange(const struct stat& info)
{
    if (info.st_uid != 0) {
        return false;
    }
    const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || sticky;
}

} // namespace

std::vector<uid_t> readTrustedUserList(const std::string& path, std::string& error)
{
    if (path.empty() || path[0] != '/') {
        error = "the user list must be an absolute path";
        return {};
    }
    // For /etc/app/users this checks /etc/app, /etc and then the empty string, which stands for /.
    // lstat makes a linked folder fail the test.
    for (std::string folder = path.substr(0, path.rfind('/'));; folder = folder.substr(0, folder.rfind('/'))) {
        const std::string name = folder.empty() ? "/" : folder;
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !onlyRootMayChange(info)) {
            error = name + " may be changed by users other than root";
            return {};
        }
        if (folder.empty()) {
            break;
        }
    }
    // O_NOFOLLOW refuses a link as the last part, and O_NONBLOCK keeps a FIFO from blocking the
    // open. The fstat below looks at the opened file, so what is checked is what is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !onlyRootMayChange(info) || info.st_size > 65536) {
        error = path + " is not a regular file that only root may change";
    } else {
        char buffer[4096];
        ssize_t n = 0;
        // The size is limited here again because the file may grow after fstat.
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0 && text.size() < 65536) {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    std::vector<uid_t> users;
    size_t start = 0;
    // error must be empty on entry; any text in it skips the parsing.
    while (error.empty() && start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        unsigned long uid = 0;
        const auto [last, failure] = std::from_chars(line.data(), line.data() + line.size(), uid);
        // The whole line must be digits, so a trailing space rejects it. The upper bound also
        // keeps the cast from wrapping: 4294967296 would become 0, which is root.
        if (line.empty() || line[0] == '#' || failure != std::errc() || last != line.data() + line.size() || uid == 0 ||
            uid >= kUndefinedId) {
            continue;
        }
        if (std::find(users.begin(), users.end(), static_cast<uid_t>(uid)) == users.end()) {
            users.push_back(static_cast<uid_t>(uid));
        }
    }
    return users;
}

bool grantUsers(const std::string& path, const std::vector<uid_t>& users, unsigned permissions)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    std::vector<uid_t> sorted(users);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const unsigned groupBits = (info.st_mode >> 3) & 07;
    // Entries in the kernel's order: owner, named users by id, owning group, mask, others.
    std::string acl;
    const uint32_t version = htole32(kAclVersion);
    acl.append(reinterpret_cast<const char*>(&version), sizeof(version));
    appendEntry(acl, kUserObj, (info.st_mode >> 6) & 07, kUndefinedId);
    for (const uid_t uid : sorted) {
        appendEntry(acl, kUser, permissions, uid);
    }
    appendEntry(acl, kGroupObj, groupBits, kUndefinedId);
    // The mask limits named users and the owning group, so it holds the bits of both: group 4 and
    // permissions 6 give 6. Without named users no mask is needed, and the three basic entries
    // just repeat the mode.
    if (!sorted.empty()) {
        appendEntry(acl, kMask, groupBits | (permissions & 07), kUndefinedId);
    }
    appendEntry(acl, kOther, info.st_mode & 07, kUndefinedId);
    return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

} // namespace platform
