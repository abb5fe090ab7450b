// Our KCP core on a UDP socket connected to a real peer on loopback, driven by the steady clock:
// for the tests against peers written apart from the core (the Python peer, kcptun). A framing hook
// lets a peer that wraps KCP in its own header be spoken to; an optional loss rate drops datagrams
// both ways inside the driver.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "kcp/ikcp.h"
#include "support/Eventually.h"

namespace kvtest {

class KcpUdpDriver {
public:
    // Wraps one datagram of the core for the wire, and unwraps one from the wire (none: drop it).
    using Wrap = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;
    using Unwrap = std::function<std::optional<std::vector<uint8_t>>(std::vector<uint8_t>)>;

    KcpUdpDriver(uint32_t conv, uint16_t peerPort, Wrap wrap = {}, Unwrap unwrap = {})
        : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), m_kcp(ikcp_create(conv, this)), m_wrap(std::move(wrap)),
          m_unwrap(std::move(unwrap)), m_start(std::chrono::steady_clock::now())
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(peerPort);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
        ikcp_setoutput(m_kcp, &KcpUdpDriver::onOutput);
    }
    ~KcpUdpDriver()
    {
        ikcp_release(m_kcp);
        ::close(m_fd);
    }
    KcpUdpDriver(const KcpUdpDriver&) = delete;
    KcpUdpDriver& operator=(const KcpUdpDriver&) = delete;

    ikcpcb* kcp() const { return m_kcp; }
    void setLoss(double loss, uint32_t seed)
    {
        m_loss = loss;
        m_random.seed(seed);
    }
    bool send(const std::vector<uint8_t>& message)
    {
        return ikcp_send(m_kcp, reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size())) == 0;
    }

    // The bound of a wait for what is sure to come, in milliseconds.
    static constexpr int kWaitMs = static_cast<int>(std::chrono::milliseconds(kLoadedWait).count());

    // Runs the core until `done` holds or `limitMs` of real time has passed; every received
    // datagram (after unwrapping) is kept in arrivals(), every message in messages().
    template <typename Done> bool runUntil(Done done, int limitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            step();
        }
        return true;
    }

    std::vector<std::vector<uint8_t>>& messages() { return m_messages; }
    const std::vector<std::vector<uint8_t>>& arrivals() const { return m_arrivals; }

private:
    uint32_t nowMs() const
    {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
    }

    void step()
    {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, 1) > 0) {
            std::vector<uint8_t> datagram(65536);
            const ssize_t n = recv(m_fd, datagram.data(), datagram.size(), 0);
            if (n > 0 && !dropped()) {
                datagram.resize(static_cast<size_t>(n));
                std::optional<std::vector<uint8_t>> inner =
                    m_unwrap ? m_unwrap(std::move(datagram)) : std::optional(std::move(datagram));
                if (inner) {
                    ikcp_update(m_kcp, nowMs()); // the input's RTT samples need the current time
                    ikcp_input(m_kcp, reinterpret_cast<const char*>(inner->data()), static_cast<long>(inner->size()));
                    m_arrivals.push_back(std::move(*inner));
                }
            }
        }
        const uint32_t now = nowMs();
        if (static_cast<int32_t>(ikcp_check(m_kcp, now) - now) <= 0) {
            ikcp_update(m_kcp, now);
        }
        for (int size = ikcp_peeksize(m_kcp); size >= 0; size = ikcp_peeksize(m_kcp)) {
            std::vector<uint8_t> message(static_cast<size_t>(size));
            if (ikcp_recv(m_kcp, reinterpret_cast<char*>(message.data()), size) < 0) {
                break;
            }
            m_messages.push_back(std::move(message));
        }
    }

    bool dropped() { return m_loss > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < m_loss; }

    static int onOutput(const char* buf, int len, ikcpcb*, void* user)
    {
        auto* self = static_cast<KcpUdpDriver*>(user);
        if (self->dropped()) {
            return 0;
        }
        std::vector<uint8_t> datagram(buf, buf + len);
        if (self->m_wrap) {
            datagram = self->m_wrap(std::move(datagram));
        }
        ::send(self->m_fd, datagram.data(), datagram.size(), 0);
        return 0;
    }

    int m_fd;
    ikcpcb* m_kcp;
    Wrap m_wrap;
    Unwrap m_unwrap;
    std::chrono::steady_clock::time_point m_start;
    double m_loss = 0;
    std::mt19937 m_random{1};
    std::vector<std::vector<uint8_t>> m_messages;
    std::vector<std::vector<uint8_t>> m_arrivals;
};

} // namespace kvtest
