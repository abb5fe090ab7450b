// The relay side of an ICMP flow in the VPN mode: a raw ICMP PCB of the engine's own stack bound on
// the VPN interface and connected to the flow's destination. Each message the client sends goes
// there with an IP header of the stack's; each message from there is handed to the flow, and what
// the flow does not take at once waits in order for the next message, up to kCacheLimit messages
// (further ones are dropped, with a line now and then). Engine thread only.
#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include "common/DropReport.h"
#include "lwip/StackOutputTransport.h"
#include "lwip/ip_addr.h"

struct netif;
struct pbuf;
struct raw_pcb;

namespace kvproxy {

class lwipOutputIcmp final : public StackOutputTransport, public std::enable_shared_from_this<lwipOutputIcmp> {
public:
    // Messages waiting for the flow, at most.
    static constexpr size_t kCacheLimit = 64;

    // Binds and connects at once (netifBind); without a PCB every send returns 0.
    lwipOutputIcmp(const EndPointAdapter& remote, struct netif* netif);
    ~lwipOutputIcmp() override;

    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    // Hands a received message to the flow through the cache.
    size_t recvMsg(const BufferPtr& buffer) override;
    void readData(const BufferPtr&) override {}
    void cancel() override {}
    void close() override;

    static uint8_t rawRecvCallback(void* arg, struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* address);

private:
    void netifBind(struct netif* netif);
    uint8_t rawRecvFuncCallback(struct raw_pcb* pcb, struct pbuf* p);
    void flushRecvCache();

    std::atomic<bool> m_initialized{false};
    struct raw_pcb* m_rawPcb = nullptr;
    std::deque<BufferPtr> m_recvCache;
    DropReport m_drops{"vpn icmp reply queue (messages)"};
};

} // namespace kvproxy
