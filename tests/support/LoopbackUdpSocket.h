// A UDP socket on 127.0.0.1 for tests that play a peer or a client, and the argument vector of a
// dnsmasq that answers only the records it is given.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

class LoopbackUdpSocket {
public:
    explicit LoopbackUdpSocket(uint16_t bindPort = 0) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address = loopback(bindPort);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    ~LoopbackUdpSocket() { ::close(m_fd); }
    LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
    LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    uint16_t port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    void sendTo(const void* bytes, size_t n, uint16_t port) const
    {
        sockaddr_in address = loopback(port);
        sendto(m_fd, bytes, n, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }

    // One datagram, or empty after `timeoutMs`.
    std::vector<uint8_t> receive(int timeoutMs) const
    {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) {
            return {};
        }
        std::vector<uint8_t> buffer(65536);
        const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

    // One datagram and the port it came from (0 with nothing after `timeoutMs`).
    std::vector<uint8_t> receiveFrom(int timeoutMs, uint16_t& port) const
    {
        port = 0;
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) {
            return {};
        }
        std::vector<uint8_t> buffer(65536);
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        port = ntohs(from.sin_port);
        return buffer;
    }

private:
    int m_fd;
};

// dnsmasq in the foreground on 127.0.0.1:port with no upstream, no hosts file and only `records`
// (dnsmasq options such as "--host-record=name,address").
inline std::vector<std::string> dnsmasqArgs(uint16_t port, const std::vector<std::string>& records)
{
    std::vector<std::string> argv{
        "dnsmasq",    "--keep-in-foreground", "--conf-file=/dev/null",      "--no-resolv",
        "--no-hosts", "--bind-interfaces",    "--listen-address=127.0.0.1", "--port=" + std::to_string(port),
        "--user=root"};
    argv.insert(argv.end(), records.begin(), records.end());
    return argv;
}

} // namespace kvtest
