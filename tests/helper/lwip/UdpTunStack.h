// Runs the stack on a thread of its own behind a tun device inside a test's network namespace,
// with all three accept-any flags set, so the namespace's kernel reaches it for any destination
// routed into the tun. The thread feeds each packet from the tun to ip_input, writes what the
// stack sends to the tun, calls ip_reass_tmr every second and runs posted tasks.
#pragma once

#include <sys/eventfd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/ip4_frag.h"
#include "lwip/netif.h"
#include "support/TunDevice.h"

namespace kvtest {

class UdpTunStack {
public:
    UdpTunStack(std::string nsName, std::string tunName) : m_ns(std::move(nsName)), m_tunName(std::move(tunName)) {}
    ~UdpTunStack() { stop(); }

    // Starts the thread; the tun gets `kernelCidr` on the kernel's side and `routes` through it.
    bool start(const char* stackAddress, const std::string& kernelCidr, const std::vector<std::string>& routes)
    {
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::promise<bool> ready;
        auto f = ready.get_future();
        m_thread = std::thread([&, stackAddress] { run(stackAddress, kernelCidr, routes, ready); });
        if (!f.get()) {
            m_thread.join();
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            wake();
            m_thread.join();
        }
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
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back([&] {
                task();
                done.set_value();
            });
        }
        wake();
        f.get();
    }

    struct netif* netif() { return &m_netif; }

private:
    static err_t output(struct netif* nif, struct pbuf* p, const ip4_addr_t*)
    {
        auto* self = static_cast<UdpTunStack*>(nif->state);
        std::vector<uint8_t> frame(p->tot_len);
        pbuf_copy_partial(p, frame.data(), p->tot_len, 0);
        self->m_tun.writePacket(frame.data(), frame.size());
        return ERR_OK;
    }

    static err_t init(struct netif* nif)
    {
        nif->name[0] = 'h';
        nif->name[1] = 'o';
        nif->output = output;
        return ERR_OK;
    }

    void wake()
    {
        const uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof(one));
    }

    void run(const char* stackAddress, const std::string& kernelCidr, const std::vector<std::string>& routes,
             std::promise<bool>& ready)
    {
        if (!enterNetNamespace(m_ns) || !m_tun.open(m_tunName) || !m_tun.configure(m_ns, kernelCidr, routes)) {
            ready.set_value(false);
            return;
        }
        static std::once_flag once;
        std::call_once(once, [] { lwip_init(); });
        ip4_addr_t addr{ipaddr_addr(stackAddress)};
        ip4_addr_t mask{ipaddr_addr("255.255.255.0")};
        m_netif = {};
        m_netif.mtu = 1500;
        if (netif_add(&m_netif, &addr, &mask, nullptr, this, init, ip_input) == nullptr) {
            ready.set_value(false);
            return;
        }
        netif_set_up(&m_netif);
        netif_set_link_up(&m_netif);
        netif_set_accept_any_tcp(&m_netif, 1);
        netif_set_accept_any_udp(&m_netif, 1);
        netif_set_accept_any_icmp(&m_netif, 1);
        netif_set_default(&m_netif);
        ready.set_value(true);

        auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        std::vector<uint8_t> buf;
        while (!m_stop) {
            if (std::chrono::steady_clock::now() >= nextTick) {
                ip_reass_tmr();
                nextTick += std::chrono::seconds(1);
            }
            struct pollfd fds[2] = {{m_tun.fd(), POLLIN, 0}, {m_wake, POLLIN, 0}};
            poll(fds, 2, 100);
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
            while (m_tun.readPacket(buf, 0) > 0) {
                struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(buf.size()), PBUF_POOL);
                if (p == nullptr) {
                    continue;
                }
                pbuf_take(p, buf.data(), p->tot_len);
                if (m_netif.input(p, &m_netif) != ERR_OK) {
                    pbuf_free(p);
                }
            }
        }
        netif_remove(&m_netif);
        m_tun.close();
    }

    std::string m_ns;
    std::string m_tunName;
    TunDevice m_tun;
    struct netif m_netif {};
    int m_wake = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

} // namespace kvtest
