// The VPN mode's network interface on the engine's TCP/IP stack: the side interface beside the
// gateway's, holding the VPN address the server assigned. The VPN control manager brings it up
// after its login (the gateway's stack is running by then: it drives the stack's timers) and takes
// it down when it stops or its login ends. What the interface sends goes to the manager's data
// path; what the server sends for a connection of the interface comes back through
// lwipDataInput. The TCP outputs find themselves by their connection in `registry`. Process-wide
// (Singleton<LwipStack>); engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/io_context.hpp>

#include "common/BufferAllocatedType.h"
#include "lwip/netif.h"

struct raw_pcb;
struct tcp_pcb;
struct udp_pcb;

namespace kvproxy {

class LwipOutputTcp;

class LwipStack {
public:
    // Takes each IP packet the interface sends (a buffer of its own).
    using Output = std::function<void(const BufferPtr&)>;

    static constexpr uint16_t kMtu = 1500;

    LwipStack();
    LwipStack(const LwipStack&) = delete;
    LwipStack& operator=(const LwipStack&) = delete;

    // Injects one whole IP packet into the interface; true when the interface took it. The
    // buffer stays the caller's.
    bool lwipDataInput(const BufferPtr& buffer);

    // Brings the interface up with the VPN address, mask and gateway (network byte order), or
    // moves a live one to a new address (its TCP connections on the old one end). Refused, logged,
    // with false while the gateway's stack is not running (nothing would drive its timers).
    bool bringUp(std::shared_ptr<boost::asio::io_context> io, uint32_t address, uint32_t mask, uint32_t gateway,
                 Output output);
    // Ends every TCP connection of the interface (their flows are reset) and removes it; nothing
    // of the VPN mode stays in the stack. Does nothing while it is down.
    void bringDown();

    // True when the packet (IPv4, from the VPN server) is addressed to the interface and to one
    // of its connections: a TCP PCB of its four-tuple (closing ones too), a UDP PCB on its
    // destination port, or an ICMP PCB connected to its source with its echo identifier. The
    // later fragments of a datagram follow its first one (the last few datagrams are remembered).
    bool owns(const uint8_t* packet, size_t length);

    // The datagram outputs report their PCBs while they are bound.
    void addUdp(struct udp_pcb* pcb) { m_udpPcbs.insert(pcb); }
    void removeUdp(struct udp_pcb* pcb) { m_udpPcbs.erase(pcb); }
    void addRaw(struct raw_pcb* pcb) { m_rawPcbs.insert(pcb); }
    void removeRaw(struct raw_pcb* pcb) { m_rawPcbs.erase(pcb); }

    // Each TCP output from its connect until it lets its connection go, under that connection.
    std::unordered_map<struct tcp_pcb*, std::shared_ptr<LwipOutputTcp>> registry;
    // True only while `netif` is added and up.
    bool initialized = false;
    struct netif netif;
    std::shared_ptr<boost::asio::io_context> ioContext;

private:
    static constexpr size_t kFragmentMemory = 64;

    bool ownsFlow(const uint8_t* packet, size_t length, size_t headerLength, uint32_t source) const;
    static err_t netifInit(struct netif* netif);
    static err_t netifOutput(struct netif* netif, struct pbuf* p, const ip4_addr_t* address);

    Output m_output;
    std::unordered_set<struct udp_pcb*> m_udpPcbs;
    std::unordered_set<struct raw_pcb*> m_rawPcbs;
    // Source address, identification and protocol of datagrams whose first fragment came here.
    std::deque<uint64_t> m_fragments;
};

} // namespace kvproxy
