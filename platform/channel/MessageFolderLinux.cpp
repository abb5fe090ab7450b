// The message folder on a local file system: temporary file, fsync, rename.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/channel/MessageFolder.h"
#include "platform/channel/PeerCredentials.h"

namespace platform {

namespace {

// Keeps one file per identifier in a folder and replaces it whole: a write fills a dot-named
// temporary file, sets its group and mode, and renames it over the old one. Written identifiers
// collect in a set until a write past the interval, a flush or the destructor syncs them to disk.
// That set, the cached group id and the time of the last sync share one mutex, while reading and
// clearing work on the files without it. The folder must exist before the first write.
bool makeFolders(const std::string& path, mode_t mode)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

bool writeAll(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero progress counts as failure too, or the loop could spin forever; empty text never
        // gets here and succeeds.
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

MessageFolder::MessageFolder(MessageFolderSettings settings) : m_settings(std::move(settings))
{
}

MessageFolder::~MessageFolder()
{
    flush();
}

std::optional<gid_t> MessageFolder::group()
{
    // The group file is read once it names the group, not for every message.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_group) {
        m_group = groupIdByName(m_settings.groupName);
    }
    return m_group;
}

void MessageFolder::syncLocked()
{
    for (const std::string& identifier : m_unsynced) {
        const int fd = ::open(fileOf(identifier).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // A message cleared since its write no longer opens and is skipped.
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    m_unsynced.clear();
    // The renames live in the folder.
    const int folder = ::open(m_settings.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    m_lastSync = std::chrono::steady_clock::now();
}

void MessageFolder::flush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_unsynced.empty()) {
        syncLocked();
    }
}

bool MessageFolder::validIdentifier(const std::string& identifier)
{
    // The leading dot is kept for temporary files, and refusing it also rules out "." and "..".
    // The limit leaves room for the temporary name: 1 + 200 + 7 = 208 characters, under the usual
    // Linux limit of 255 bytes.
    if (identifier.empty() || identifier.size() > 200 || identifier[0] == '.') {
        return false;
    }
    for (const char c : identifier) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

bool MessageFolder::prepare(std::string& error)
{
    if (m_settings.path.empty() || m_settings.path[0] != '/') {
        error = "message folder must be an absolute path";
        return false;
    }
    // New parents keep 0755 less the umask; only the last folder gets the configured mode, in the
    // next step.
    if (!makeFolders(m_settings.path, 0755)) {
        error = "cannot create " + m_settings.path + ": " + std::strerror(errno);
        return false;
    }
    if (!setOwnerGroupAndMode(m_settings.path, groupIdByName(m_settings.groupName), m_settings.folderMode)) {
        error = "cannot set owner and mode of " + m_settings.path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool MessageFolder::write(const std::string& identifier, const std::string& json, std::string& error)
{
    if (!validIdentifier(identifier)) {
        error = "invalid message identifier";
        return false;
    }
    std::string temp = m_settings.path + "/." + identifier + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot create a temporary message file: ") + std::strerror(errno);
        return false;
    }
    temp.assign(name.data());
    // Takes the mutex itself, and the mutex is not recursive, so this has to run before the lock
    // further down.
    const std::optional<gid_t> owner = group();
    // mkostemp creates the file with mode 0600, so group access opens only once the right group is
    // set. Without a known group the ownership stays as created.
    const bool ok =
        (!owner || ::fchown(fd, 0, *owner) == 0) && ::fchmod(fd, m_settings.fileMode) == 0 && writeAll(fd, json);
    // close may change errno, so the reason for a failure is saved first.
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), fileOf(identifier).c_str()) != 0) {
        error = std::string("cannot write message ") + identifier + ": " + std::strerror(ok ? errno : savedErrno);
        ::unlink(temp.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unsynced.insert(identifier);
    // With the default 1000 ms and a last sync at 10.0 s, a write at 10.4 s is only recorded, and
    // one at 11.1 s syncs both. No timer runs here, so without another write the recorded ones
    // wait for flush.
    if (std::chrono::steady_clock::now() - m_lastSync >= m_settings.syncInterval) {
        syncLocked();
    }
    return true;
}

std::optional<std::string> MessageFolder::read(const std::string& identifier) const
{
    if (!validIdentifier(identifier)) {
        return std::nullopt;
    }
    // A rename during the read does not disturb it: the open descriptor stays on the old file.
    const int fd = ::open(fileOf(identifier).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[8192];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

void MessageFolder::clear()
{
    DIR* folder = ::opendir(m_settings.path.c_str());
    if (folder == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // A temporary name such as ".log.a1B2c3" passes once its dot is dropped; a name with other
        // characters, such as "a b", is left alone.
        const bool leftover = name[0] == '.' && validIdentifier(name.substr(1));
        if (validIdentifier(name) || leftover) {
            names.push_back(name);
        }
    }
    ::closedir(folder);
    // Removal waits until the listing is closed, so deleting cannot disturb readdir.
    for (const std::string& name : names) {
        ::unlinkat(AT_FDCWD, (m_settings.path + "/" + name).c_str(), 0);
    }
}

} // namespace platform
