// Test harness: runs the TCP/IP stack on a thread of its own behind a tun device (see
// StackThread), so the Linux kernel of a test's network namespace talks to it as a real peer. The
// thread calls tcp_tmr every 250 ms. An optional impairment (loss, duplication, reordering) sits
// between the tun device and the stack, in both directions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lwip/netif.h"
#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"
#include "support/StackThread.h"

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
        StackThread::Hooks hooks;
        hooks.openTun = [this](TunDevice& tun) { return m_enter() && tun.open(m_tunName); };
        hooks.configureNetif = [](struct netif* nif) { netif_set_accept_any_tcp(nif, 1); };
        hooks.tickPeriod = std::chrono::milliseconds(TCP_TMR_INTERVAL);
        hooks.tick = [] { tcp_tmr(); };
        // Whatever the test left behind goes with the interface.
        hooks.beforeRemove = [] { abortAll(); };
        hooks.inbound = [this](StackThread::Packet packet, const StackThread::Deliver& deliver) {
            if (!m_blackholeIn) {
                impaired(std::move(packet), deliver, m_heldIn);
            }
        };
        hooks.outbound = [this](StackThread::Packet packet, const StackThread::Deliver& deliver) {
            ++m_outPackets;
            impaired(std::move(packet), deliver, m_heldOut);
        };
        return m_stack.start(stackAddress, std::move(hooks));
    }

    void stop() { m_stack.stop(); }
    // Runs `task` on the stack thread and waits for it.
    void runSync(const std::function<void()>& task) { m_stack.runSync(task); }
    void post(std::function<void()> task) { m_stack.post(std::move(task)); }
    struct netif* netif() { return m_stack.netif(); }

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
    // Applies the impairment to one packet, then delivers what is due through `deliver`.
    void impaired(StackThread::Packet packet, const StackThread::Deliver& deliver, StackThread::Packet& held)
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
            StackThread::Packet late = std::move(held);
            held.clear();
            deliver(late);
        }
    }

    std::function<bool()> m_enter;
    std::string m_tunName;
    LinkImpairment m_impairment;
    std::mt19937 m_rng{12345};
    StackThread::Packet m_heldIn, m_heldOut;
    std::atomic<bool> m_blackholeIn{false};
    std::atomic<uint64_t> m_outPackets{0};
    // Last, so that the thread, which uses the members above, ends first.
    StackThread m_stack;
};

} // namespace kvtest
