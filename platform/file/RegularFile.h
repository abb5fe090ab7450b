// Files a document names by path: opened without blocking and accepted only when they are regular
// files, so a path to a FIFO, a device or a directory is refused at once instead of stalling the
// thread that opens it (a FIFO's open waits for a writer; a device may never end).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// An open descriptor of a regular file; closed with the object.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens `path` for reading. False with `error` when it cannot be opened or is no regular file.
    bool open(const std::string& path, std::string& error);

    int fd() const { return m_fd; }
    size_t size() const { return m_size; }
    // A path that names this very file while it is open, whatever happens to `path` meanwhile:
    // for libraries that insist on opening a path themselves.
    std::string descriptorPath() const;

    // Reads the whole file into `bytes`, refusing a file larger than `maxSize`.
    bool readAll(size_t maxSize, std::string& bytes, std::string& error);

private:
    int m_fd = -1;
    size_t m_size = 0;
};

// Opens and reads a regular file of at most `maxSize` bytes; `bytes` is left empty on failure.
bool readRegularFile(const std::string& path, size_t maxSize, std::string& bytes, std::string& error);

} // namespace platform
