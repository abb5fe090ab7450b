// Runs the stack on a thread of its own behind a tun device, so the Linux kernel of a test's
// network namespace talks to it as a real peer. The thread feeds every packet read from the tun
// device to the stack's interface "ho0", writes every packet the stack sends to the tun device,
// calls a timer function at a fixed period and runs tasks posted from other threads; the stack is
// only ever touched on that thread, which is bound as the engine thread while it runs, so the
// stack's entry points refuse any other caller. Header-only, so the benchmarks can use it too.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/EngineThread.h"
#include "lwip/StackPort.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "support/TunDevice.h"

namespace kvtest {

class StackThread {
public:
    using Packet = std::vector<uint8_t>;
    using Deliver = std::function<void(const Packet&)>;
    // Stands between the tun device and the stack: takes one packet and hands `deliver` whatever
    // is due now (nothing, the packet, copies of it, packets held back earlier).
    using Filter = std::function<void(Packet packet, const Deliver& deliver)>;

    // Every hook runs on the stack thread.
    struct Hooks {
        // Runs first: makes (and may configure) the tun device, after entering the test's network
        // namespace, since a device belongs to the namespace of the thread that creates it.
        std::function<bool(TunDevice&)> openTun;
        // Runs once the interface is up, before it becomes the default one (accept-any flags).
        std::function<void(struct netif*)> configureNetif;
        std::chrono::milliseconds tickPeriod{1000};
        std::function<void()> tick;
        // Runs on stop, before the interface is removed.
        std::function<void()> beforeRemove;
        Filter inbound;  // tun to stack; without one every packet goes through
        Filter outbound; // stack to tun; likewise
    };

    StackThread() = default;
    ~StackThread() { stop(); }
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;

    // Starts the thread, which opens the tun device and adds the interface "ho0" with
    // `stackAddress` (dotted IPv4, /24). Returns once that is done; false if any of it failed.
    bool start(const std::string& stackAddress, Hooks hooks)
    {
        m_hooks = std::move(hooks);
        m_stop = false;
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0) {
            return false;
        }
        std::promise<bool> ready;
        auto readyFuture = ready.get_future();
        m_thread = std::thread([this, stackAddress, &ready] { run(stackAddress, ready); });
        if (!readyFuture.get()) {
            stop();
            return false;
        }
        return true;
    }

    // Removes the interface, closes the tun device and joins the thread; tasks not run yet are dropped.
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
        post([&] {
            task();
            done.set_value();
        });
        f.get();
    }

    // Queues `task` for the stack thread.
    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        wake();
    }

    struct netif* netif() { return &m_netif; }

private:
    static err_t output(struct netif* nif, struct pbuf* p, const ip4_addr_t*)
    {
        auto* self = static_cast<StackThread*>(nif->state);
        Packet frame(p->tot_len);
        pbuf_copy_partial(p, frame.data(), p->tot_len, 0);
        if (self->m_hooks.outbound) {
            self->m_hooks.outbound(std::move(frame), self->m_toTun);
        } else {
            self->m_toTun(frame);
        }
        return ERR_OK;
    }

    static err_t initNetif(struct netif* nif)
    {
        nif->name[0] = 'h';
        nif->name[1] = 'o';
        nif->output = output;
        return ERR_OK;
    }

    void toStack(const uint8_t* data, size_t len)
    {
        // A pbuf counts in 16 bits; a tun device at MTU 1500 never hands over more.
        if (len > 0xffff) {
            return;
        }
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(len), PBUF_POOL);
        if (p == nullptr) {
            return;
        }
        pbuf_take(p, data, static_cast<u16_t>(len));
        if (m_netif.input(p, &m_netif) != ERR_OK) {
            pbuf_free(p);
        }
    }

    void fromTun(const uint8_t* data, size_t len)
    {
        if (m_hooks.inbound) {
            m_hooks.inbound(Packet(data, data + len), m_toStack);
        } else {
            toStack(data, len);
        }
    }

    void wake()
    {
        const uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof(one));
    }

    void runTasks()
    {
        uint64_t count;
        (void)!read(m_wake, &count, sizeof(count));
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) {
            task();
        }
    }

    bool addNetif(const std::string& stackAddress)
    {
        static std::once_flag once;
        std::call_once(once, [] {
            kvproxy::wireStackPort(); // as the engine starts the stack
            lwip_init();
        });
        ip4_addr_t addr{ipaddr_addr(stackAddress.c_str())};
        ip4_addr_t mask{ipaddr_addr("255.255.255.0")};
        m_netif = {};
        m_netif.mtu = 1500;
        if (netif_add(&m_netif, &addr, &mask, nullptr, this, initNetif, ip_input) == nullptr) {
            return false;
        }
        netif_set_up(&m_netif);
        netif_set_link_up(&m_netif);
        if (m_hooks.configureNetif) {
            m_hooks.configureNetif(&m_netif);
        }
        netif_set_default(&m_netif);
        return true;
    }

    void run(const std::string& stackAddress, std::promise<bool>& ready)
    {
        kvproxy::EngineThreadBinding engineThread;
        if (!m_hooks.openTun(m_tun) || !addNetif(stackAddress)) {
            m_tun.close();
            ready.set_value(false);
            return;
        }
        ready.set_value(true);

        const auto period = m_hooks.tickPeriod;
        auto nextTick = std::chrono::steady_clock::now() + period;
        std::vector<uint8_t> buf(65536);
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextTick) {
                if (m_hooks.tick) {
                    m_hooks.tick();
                }
                nextTick += period;
                continue;
            }
            pollfd fds[2] = {{m_tun.fd(), POLLIN, 0}, {m_wake, POLLIN, 0}};
            const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now);
            poll(fds, 2, static_cast<int>(untilTick.count()) + 1);
            if (fds[1].revents & POLLIN) {
                runTasks();
            }
            // Drain a batch of packets; the timer and tasks get their turn after it.
            for (int i = 0; i < 256; ++i) {
                const ssize_t n = read(m_tun.fd(), buf.data(), buf.size());
                if (n <= 0) {
                    break;
                }
                fromTun(buf.data(), static_cast<size_t>(n));
            }
        }
        if (m_hooks.beforeRemove) {
            m_hooks.beforeRemove();
        }
        netif_remove(&m_netif);
        m_tun.close();
    }

    Hooks m_hooks;
    const Deliver m_toStack = [this](const Packet& p) { toStack(p.data(), p.size()); };
    const Deliver m_toTun = [this](const Packet& p) { m_tun.writePacket(p.data(), p.size()); };
    TunDevice m_tun;
    struct netif m_netif {};
    int m_wake = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::thread m_thread;
};

} // namespace kvtest
