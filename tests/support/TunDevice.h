// A tun device (IFF_TUN | IFF_NO_PI: bare IP packets) for tests and benchmarks that put the Linux
// kernel of a network namespace in front of our stack. Open it on a thread that has entered the
// namespace: the device belongs to the namespace of the thread that creates it. Header-only, so
// the benchmarks can use it without the test support library.
#pragma once

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kvtest {

class TunDevice {
public:
    TunDevice() = default;
    ~TunDevice() { close(); }
    TunDevice(const TunDevice&) = delete;
    TunDevice& operator=(const TunDevice&) = delete;

    // Creates the device `name` (at most 15 characters) in the calling thread's namespace.
    bool open(const std::string& name)
    {
        close();
        m_fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0) {
            return false;
        }
        struct ifreq ifr {};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (ioctl(m_fd, TUNSETIFF, &ifr) != 0) {
            close();
            return false;
        }
        m_name = ifr.ifr_name;
        return true;
    }

    void close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    int fd() const { return m_fd; }
    const std::string& name() const { return m_name; }

    // Gives the device an address (CIDR) and MTU inside namespace `ns`, brings it up and adds each
    // route ("default", "192.0.2.0/24") through it. The names are the test's own, never input.
    bool configure(const std::string& ns, const std::string& cidr, const std::vector<std::string>& routes,
                   int mtu = 1500) const
    {
        const std::string in = "ip netns exec " + ns + " ip ";
        bool ok = run(in + "addr add " + cidr + " dev " + m_name) &&
                  run(in + "link set " + m_name + " mtu " + std::to_string(mtu) + " up");
        for (const std::string& route : routes) {
            ok = ok && run(in + "route add " + route + " dev " + m_name);
        }
        return ok;
    }

    // One packet into `buf` (resized to it); 0 when none arrived within `timeoutMs`, -1 on error.
    ssize_t readPacket(std::vector<uint8_t>& buf, int timeoutMs) const
    {
        buf.resize(65536);
        struct pollfd pfd = {m_fd, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) {
            buf.clear();
            return 0;
        }
        const ssize_t n = ::read(m_fd, buf.data(), buf.size());
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return n;
    }

    bool writePacket(const uint8_t* data, size_t len) const
    {
        return ::write(m_fd, data, len) == static_cast<ssize_t>(len);
    }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    int m_fd = -1;
    std::string m_name;
};

// Moves the calling thread into the named namespace (/run/netns/<name>); false on failure.
inline bool enterNetNamespace(const std::string& name)
{
    const std::string path = "/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

} // namespace kvtest
