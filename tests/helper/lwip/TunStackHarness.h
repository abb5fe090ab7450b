// Test harness: runs the TCP/IP stack on a thread of its own behind a tun device, so the Linux
// kernel of a test's network namespace talks to it as a real peer. The thread feeds every packet
// read from the tun device to ip_input, writes every packet the stack sends to the tun device and
// calls tcp_tmr every 250 ms. An optional impairment (loss, duplication, reordering) sits between
// the tun device and the stack, in both directions.
#pragma once

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"

namespace kvtest {

struct LinkImpairment {
    double lossPercent = 0;
    double duplicatePercent = 0;
    double reorderPercent = 0; // a packet held back and sent after the next one
};

class TunStackHarness {
public:
    // `enterNamespace` runs on the stack thread before the tun device is opened.
    TunStackHarness(std::function<bool()> enterNamespace, std::string tunName)
        : m_enter(std::move(enterNamespace)), m_tunName(std::move(tunName))
    {
    }
    ~TunStackHarness() { stop(); }
    TunStackHarness(const TunStackHarness&) = delete;
    TunStackHarness& operator=(const TunStackHarness&) = delete;

    // Opens the tun device (name as given) on the stack thread and adds the stack's interface
    // "ho0" with `stackAddress` (dotted IPv4) and the TCP accept-any flag. False on failure.
    bool start(const std::string& stackAddress, LinkImpairment impairment = {})
    {
        m_impairment = impairment;
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::promise<bool> ready;
        auto readyFuture = ready.get_future();
        m_thread = std::thread([this, stackAddress, &ready] { run(stackAddress, ready); });
        if (!readyFuture.get()) {
            m_thread.join();
            return false;
        }
        return true;
    }

    void stop()
    {
        if (!m_thread.joinable()) {
            return;
        }
        m_stop = true;
        wake();
        m_thread.join();
        if (m_wake >= 0) {
            close(m_wake);
            m_wake = -1;
        }
    }

    // Runs `task` on the stack thread and waits for it.
    void runSync(const std::function<void()>& task)
    {
        std::promise<void> done;
        auto f = done.get_future();
        post([&] {
            task();
            done.set_value();
        });
        f.get();
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        wake();
    }

    struct netif* netif() { return &m_netif; }

    // Drops every packet from the kernel to the stack while set (a peer gone silent).
    void setInboundBlackhole(bool on) { m_blackholeIn = on; }
    uint64_t packetsToKernel() const { return m_outPackets; }

    // Aborts every connection and TIME_WAIT PCB; call on the stack thread before the objects
    // their callbacks point at go away.
    static void abortAll()
    {
        while (tcp_active_pcbs != nullptr) {
            tcp_abort(tcp_active_pcbs);
        }
        while (tcp_tw_pcbs != nullptr) {
            tcp_abort(tcp_tw_pcbs);
        }
    }

private:
    static err_t tunOutput(struct netif* nif, struct pbuf* p, const ip4_addr_t*)
    {
        auto* self = static_cast<TunStackHarness*>(nif->state);
        ++self->m_outPackets;
        std::vector<uint8_t> frame(p->tot_len);
        pbuf_copy_partial(p, frame.data(), p->tot_len, 0);
        self->impaired(std::move(frame), [self](const std::vector<uint8_t>& f) {
            (void)!write(self->m_tunFd, f.data(), f.size());
        }, self->m_heldOut);
        return ERR_OK;
    }

    static err_t netifInit(struct netif* nif)
    {
        nif->name[0] = 'h';
        nif->name[1] = 'o';
        nif->output = tunOutput;
        return ERR_OK;
    }

    // Applies the impairment to one packet, then delivers what is due through `deliver`.
    template <typename Deliver>
    void impaired(std::vector<uint8_t> packet, Deliver deliver, std::vector<uint8_t>& held)
    {
        std::uniform_real_distribution<double> pct(0, 100);
        if (m_impairment.lossPercent > 0 && pct(m_rng) < m_impairment.lossPercent) {
            return;
        }
        const bool dup = m_impairment.duplicatePercent > 0 && pct(m_rng) < m_impairment.duplicatePercent;
        if (m_impairment.reorderPercent > 0 && held.empty() && pct(m_rng) < m_impairment.reorderPercent) {
            held = std::move(packet);
            return;
        }
        deliver(packet);
        if (dup) {
            deliver(packet);
        }
        if (!held.empty()) {
            std::vector<uint8_t> late = std::move(held);
            held.clear();
            deliver(late);
        }
    }

    void toStack(const std::vector<uint8_t>& packet)
    {
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_POOL);
        if (p == nullptr) {
            return;
        }
        pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
        if (m_netif.input(p, &m_netif) != ERR_OK) {
            pbuf_free(p);
        }
    }

    void wake()
    {
        const uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof(one));
    }

    bool openTun()
    {
        m_tunFd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (m_tunFd < 0) {
            return false;
        }
        struct ifreq ifr {};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, m_tunName.c_str(), IFNAMSIZ - 1);
        return ioctl(m_tunFd, TUNSETIFF, &ifr) == 0;
    }

    void run(const std::string& stackAddress, std::promise<bool>& ready)
    {
        if (!m_enter() || !openTun()) {
            ready.set_value(false);
            return;
        }
        static std::once_flag once;
        std::call_once(once, [] { lwip_init(); });
        ip4_addr_t addr{}, mask{};
        ip4addr_aton(stackAddress.c_str(), &addr);
        ip4addr_aton("255.255.255.0", &mask);
        m_netif.mtu = 1500;
        if (netif_add(&m_netif, &addr, &mask, nullptr, this, netifInit, ip_input) == nullptr) {
            ready.set_value(false);
            return;
        }
        netif_set_up(&m_netif);
        netif_set_link_up(&m_netif);
        netif_set_accept_any_tcp(&m_netif, 1);
        netif_set_default(&m_netif);
        ready.set_value(true);

        auto nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        std::vector<uint8_t> buf(65536);
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextTick) {
                tcp_tmr();
                nextTick += std::chrono::milliseconds(250);
                continue;
            }
            pollfd fds[2] = {{m_tunFd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            const int timeoutMs =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count()) + 1;
            poll(fds, 2, timeoutMs);
            if (fds[1].revents & POLLIN) {
                uint64_t v;
                (void)!read(m_wake, &v, sizeof(v));
                std::deque<std::function<void()>> tasks;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    tasks.swap(m_tasks);
                }
                for (auto& t : tasks) {
                    t();
                }
            }
            // Drain a batch of packets; the timer and tasks get their turn after it.
            for (int i = 0; i < 256; ++i) {
                const ssize_t n = read(m_tunFd, buf.data(), buf.size());
                if (n <= 0) {
                    break;
                }
                if (m_blackholeIn) {
                    continue;
                }
                impaired(std::vector<uint8_t>(buf.begin(), buf.begin() + n),
                         [this](const std::vector<uint8_t>& f) { toStack(f); }, m_heldIn);
            }
        }
        // Whatever the test left behind goes with the interface.
        abortAll();
        netif_remove(&m_netif);
        close(m_tunFd);
    }

    std::function<bool()> m_enter;
    std::string m_tunName;
    LinkImpairment m_impairment;
    std::mt19937 m_rng{12345};
    std::vector<uint8_t> m_heldIn, m_heldOut;
    struct netif m_netif {};
    int m_tunFd = -1;
    int m_wake = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_blackholeIn{false};
    std::atomic<uint64_t> m_outPackets{0};
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

} // namespace kvtest
