// The relay side of a UDP flow in the VPN mode: a UDP PCB of the engine's own stack bound on the
// VPN interface's address and the flow's local port; each datagram goes to the destination given
// with it, and every datagram that arrives is handed to the flow with its sender. Engine thread only.
#pragma once

#include <atomic>
#include <memory>

#include "lwip/StackOutputTransport.h"
#include "lwip/ip_addr.h"

struct netif;
struct pbuf;
struct udp_pcb;

namespace kvproxy {

class lwipOutputUdp final : public StackOutputTransport, public std::enable_shared_from_this<lwipOutputUdp> {
public:
    // Binds at once (netifBind); without a PCB every send returns 0.
    lwipOutputUdp(const EndPointAdapter& remote, const EndPointAdapter& local, struct netif* netif);
    ~lwipOutputUdp() override;

    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr&) override { return 0; }
    void readData(const BufferPtr&) override {}
    void cancel() override {}
    void close() override;

    static void udpRecvCallback(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* address,
                                uint16_t port);

private:
    void netifBind(struct netif* netif);
    void udpRecvFuncCallback(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* address, uint16_t port);

    EndPointAdapter m_localEndPoint;
    std::atomic<bool> m_initialized{false};
    struct udp_pcb* m_udpPcb = nullptr;
};

} // namespace kvproxy
