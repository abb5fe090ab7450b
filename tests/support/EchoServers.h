// Echo servers on 127.0.0.1 for tests that need a flow's destination: a TCP server that greets each
// connection (optionally) and then sends back what it reads (or, ending first, only counts it),
// and a UDP server that sends each datagram back to its sender. Each runs on a thread of its own
// until the object goes away.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

// What a TCP connection does after its greeting: echo what it reads, or end its sending direction
// at once (a FIN) and only count what it still reads, as a server whose end comes before the
// client's.
enum class TcpServerMode { Echo, EndAfterGreeting };

class TcpEchoServer {
public:
    explicit TcpEchoServer(std::string greeting = "", TcpServerMode mode = TcpServerMode::Echo);
    ~TcpEchoServer();
    TcpEchoServer(const TcpEchoServer&) = delete;
    TcpEchoServer& operator=(const TcpEchoServer&) = delete;

    uint16_t port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    // Bytes read from every connection so far.
    size_t bytesRead() const { return m_bytesRead.load(); }
    // Connections whose client ended its sending direction.
    int clientEnds() const { return m_clientEnds.load(); }

private:
    void run();
    void serve(int fd);

    std::string m_greeting;
    TcpServerMode m_mode;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<size_t> m_bytesRead{0};
    std::atomic<int> m_clientEnds{0};
    std::thread m_thread;
    std::vector<std::thread> m_clients;
};

class UdpEchoServer {
public:
    UdpEchoServer();
    ~UdpEchoServer();
    UdpEchoServer(const UdpEchoServer&) = delete;
    UdpEchoServer& operator=(const UdpEchoServer&) = delete;

    uint16_t port() const { return m_port; }
    int datagrams() const { return m_datagrams.load(); }

private:
    void run();

    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<int> m_datagrams{0};
    std::thread m_thread;
};

} // namespace kvtest
