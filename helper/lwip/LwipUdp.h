// The client side of one captured UDP flow on the gateway's stack: owns the flow's UDP PCB, turns
// every client datagram into an engine buffer for its session, and writes the session's replies
// into the stack so that the client receives them from the address it sent to. DNS flows (port
// 53) pass every query and answer through the gateway's DNS check.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lwip/udp.h"
#include "session/InputTransportBase.h"
#include "session/PendingDatagrams.h"

namespace kvproxy {

class LwipUdp : public InputTransportBase {
public:
    // The gateway's DNS check: message bytes and length in, divert action text out.
    using DnsHook = std::function<std::string(const unsigned char*, size_t)>;

    // Takes ownership of `pcb` (bound to the original destination, connected to the client) and
    // registers itself as its receive callback.
    LwipUdp(struct udp_pcb* pcb, std::string divertType, DnsHook dnsHook);
    ~LwipUdp() override;
    LwipUdp(const LwipUdp&) = delete;
    LwipUdp& operator=(const LwipUdp&) = delete;

    // InputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    void close() override;
    void shutdown() override;
    std::string text() const override;
    void startRead() override;

    // The PCB's receive callback (udp_recv_fn): `arg` is the LwipUdp.
    static void onUdpRecv(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port);

    size_t pendingUploads() const { return m_pendingUploads.size(); }

private:
    void onReceive(struct udp_pcb* pcb, struct pbuf* p, const std::shared_ptr<EndPointAdapter>& endpoint);

    struct udp_pcb* m_udpPcb;
    // Client datagrams the session's output has not taken yet.
    PendingDatagrams m_pendingUploads;
    DnsHook m_dnsHook;
};

} // namespace kvproxy
