// Owner of one file descriptor (-1 when empty); closes it when destroyed.
#pragma once

#include <unistd.h>

#include <utility>

namespace kvproxy {

class ScopedFD {
public:
    ScopedFD() = default;
    explicit ScopedFD(int fd) : m_fd(fd) {}
    ~ScopedFD() { close(); }
    ScopedFD(const ScopedFD&) = delete;
    ScopedFD& operator=(const ScopedFD&) = delete;
    ScopedFD(ScopedFD&& other) noexcept : m_fd(other.release()) {}
    ScopedFD& operator=(ScopedFD&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    int get() const { return m_fd; }
    bool defined() const { return m_fd >= 0; }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd)
    {
        close();
        m_fd = fd;
    }
    // A failed close leaves nothing to recover: the descriptor is gone either way (close(2)).
    void close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

} // namespace kvproxy
