// Runs the stack on a thread of its own behind a tun device inside a test's network namespace
// (see StackThread), with all three accept-any flags set, so the namespace's kernel reaches it
// for any destination routed into the tun. The thread calls ip_reass_tmr every second.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lwip/ip4_frag.h"
#include "lwip/netif.h"
#include "support/StackThread.h"

namespace kvtest {

class UdpTunStack {
public:
    UdpTunStack(std::string nsName, std::string tunName) : m_ns(std::move(nsName)), m_tunName(std::move(tunName)) {}
    ~UdpTunStack() { stop(); }

    // Starts the thread; the tun gets `kernelCidr` on the kernel's side and `routes` through it.
    bool start(const char* stackAddress, const std::string& kernelCidr, const std::vector<std::string>& routes)
    {
        StackThread::Hooks hooks;
        hooks.openTun = [this, kernelCidr, routes](TunDevice& tun) {
            return enterNetNamespace(m_ns) && tun.open(m_tunName) && tun.configure(m_ns, kernelCidr, routes);
        };
        hooks.configureNetif = [](struct netif* nif) {
            netif_set_accept_any_tcp(nif, 1);
            netif_set_accept_any_udp(nif, 1);
            netif_set_accept_any_icmp(nif, 1);
        };
        hooks.tickPeriod = std::chrono::seconds(1);
        hooks.tick = [] { ip_reass_tmr(); };
        return m_stack.start(stackAddress, std::move(hooks));
    }

    void stop() { m_stack.stop(); }
    // Runs `task` on the stack thread and waits for it.
    void runSync(const std::function<void()>& task) { m_stack.runSync(task); }
    struct netif* netif() { return m_stack.netif(); }

private:
    std::string m_ns;
    std::string m_tunName;
    StackThread m_stack;
};

} // namespace kvtest
