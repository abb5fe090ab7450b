// Regular files opened with O_NONBLOCK (which keeps open from waiting on a FIFO) and checked with
// fstat on the descriptor itself, so the file checked is the file read.
#include "platform/file/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

RegularFile::~RegularFile()
{
    // -1 marks an object that holds no descriptor, whether never opened or moved from.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// The source is left with -1 and size 0, so exactly one of the two objects closes the descriptor.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0))
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

// Drops the file held before, even when the new open then fails; the members are set only after
// both checks, so a failure leaves the object empty.
bool RegularFile::open(const std::string& path, std::string& error)
{
    *this = RegularFile();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<size_t>(info.st_size);
    return true;
}

std::string RegularFile::descriptorPath() const
{
    return "/proc/self/fd/" + std::to_string(m_fd);
}

bool RegularFile::readAll(size_t maxSize, std::string& bytes, std::string& error)
{
    bytes.clear();
    if (m_size > maxSize) {
        error = "file of " + std::to_string(m_size) + " bytes is larger than " + std::to_string(maxSize);
        return false;
    }
    // The size is the one taken at open: bytes appended since then are not read.
    bytes.resize(m_size);
    size_t done = 0;
    while (done < bytes.size()) {
        // pread may return less than asked, so the loop goes on at `done`. It leaves the
        // descriptor's own offset alone, so a second readAll starts at byte 0 again.
        const ssize_t n = ::pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The file shrank or failed while read: never hand on a half.
            error = n < 0 ? std::string("read failed: ") + std::strerror(errno) : "file shrank while read";
            bytes.clear();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readRegularFile(const std::string& path, size_t maxSize, std::string& bytes, std::string& error)
{
    // Needed here as well: when open fails, readAll never runs to clear it.
    bytes.clear();
    RegularFile file;
    return file.open(path, error) && file.readAll(maxSize, bytes, error);
}

} // namespace platform
