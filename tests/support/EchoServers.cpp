/*
 * Both servers bind a port the kernel picks, start their thread last in the constructor, and stop
 * through a pipe. The destructor writes one byte that no thread reads out, so the pipe stays
 * readable and each waiting thread sees it. For TCP, run() accepts and gives each connection a
 * thread in serve(); for UDP, run() answers by itself. The counters are atomic because tests read
 * them while these threads add to them.
 */
#include "support/EchoServers.h"
#include "support/LoopbackUdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace kvtest {
namespace {

// The port in host byte order. It has to follow bind, which is when the kernel replaces port 0
// with a real one.
uint16_t boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Waits for `fd` or the wake pipe; false once the pipe says stop.
bool waitReadable(int fd, int wake)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // There is no time limit, and a poll cut short by a signal starts again.
    while (poll(fds, 2, -1) < 0) {
    }
    // Stop wins when both are ready. An error or hang-up on `fd` also returns true, so the next
    // recv reports it.
    return (fds[1].revents & POLLIN) == 0;
}

} // namespace

TcpEchoServer::TcpEchoServer(std::string greeting, TcpServerMode mode) : m_greeting(std::move(greeting)), m_mode(mode)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackUdpSocket::loopback(0);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(m_listener, 16);
    m_port = boundPort(m_listener);
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        m_wake[0] = m_wake[1] = -1;
    }
    m_thread = std::thread([this] { run(); });
}

TcpEchoServer::~TcpEchoServer()
{
    const char stop = 1;
    (void)!write(m_wake[1], &stop, 1);
    // run() alone adds to m_clients, so the vector can be walked only once its thread is joined.
    m_thread.join();
    for (std::thread& client : m_clients) {
        client.join();
    }
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void TcpEchoServer::run()
{
    while (waitReadable(m_listener, m_wake[0])) {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++m_connections;
        m_clients.emplace_back([this, fd] { serve(fd); });
    }
}

void TcpEchoServer::serve(int fd)
{
    if (!m_greeting.empty()) {
        (void)!send(fd, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
    }
    const bool echo = m_mode == TcpServerMode::Echo;
    if (!echo) {
        ::shutdown(fd, SHUT_WR);
    }
    std::vector<char> buffer(65536);
    while (waitReadable(fd, m_wake[0])) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n == 0) {
            ++m_clientEnds;
        }
        if (n <= 0) {
            break;
        }
        // Counted before the echo, so a client that has its bytes back finds them in bytesRead().
        m_bytesRead += static_cast<size_t>(n);
        // Without echo `sent` starts at `n` and the loop is skipped. With it, 5 bytes that go out
        // as 3 and 2 take two rounds.
        ssize_t sent = echo ? 0 : n;
        while (sent < n) {
            const ssize_t m = send(fd, buffer.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (m <= 0) {
                break;
            }
            sent += m;
        }
    }
    ::close(fd);
}

UdpEchoServer::UdpEchoServer()
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackUdpSocket::loopback(0);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    m_port = boundPort(m_fd);
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        m_wake[0] = m_wake[1] = -1;
    }
    m_thread = std::thread([this] { run(); });
}

UdpEchoServer::~UdpEchoServer()
{
    const char stop = 1;
    (void)!write(m_wake[1], &stop, 1);
    m_thread.join();
    ::close(m_fd);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void UdpEchoServer::run()
{
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut.
    std::vector<char> buffer(65536);
    while (waitReadable(m_fd, m_wake[0])) {
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            continue;
        }
        ++m_datagrams;
        sendto(m_fd, buffer.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

} // namespace kvtest
