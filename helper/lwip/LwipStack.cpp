// The VPN mode's interface: bring-up and removal, packets in, packets out, and which packets from
// the VPN server belong to it.
#include "lwip/LwipStack.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "common/FarloLog.h"
#include "lwip/LwipOutputTcp.h"
#include "lwip/PbufBuffer.h"
#include "lwip/StackTcp.h"
#include "lwip/ip.h"
#include "lwip/pbuf.h"
#include "lwip/raw.h"
#include "lwip/tcp_priv.h"
#include "lwip/udp.h"

namespace kvproxy {

namespace {

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

// Joins two bytes in network order into a host-order value, so 0x01 0xBB gives 443. Reading byte
// by byte needs no alignment. It also reads the identification and fragment fields of the IPv4
// header.
uint16_t readPort(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

} // namespace

LwipStack::LwipStack()
{
    // Zeroing leaves `input` null, which lwipDataInput tests before it calls the hook.
    std::memset(&netif, 0, sizeof(netif));
    registry.max_load_factor(1.0F);
}

bool LwipStack::lwipDataInput(const BufferPtr& buffer)
{
    // pbuf lengths are 16 bits wide: without the upper bound the casts below would cut 65537 down
    // to 1.
    if (!buffer || buffer->empty() || buffer->size() > 0xFFFF) {
        KV_LOG_ERROR("nfs lwipDataInput: pbuf write failed");
        return false;
    }
    if (!initialized || netif.input == nullptr) {
        // Never brought up, or already taken down: there is no input hook to call.
        KV_LOG_DEBUG("nfs lwipDataInput: input failed");
        return false;
    }
    // A pool pbuf may be a chain of smaller ones; pbuf_take spreads the bytes over it.
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(buffer->size()), PBUF_POOL);
    if (p == nullptr) {
        KV_LOG_ERROR("nfs lwipDataInput: OOM");
        return false;
    }
    if (pbuf_take(p, buffer->data(), static_cast<u16_t>(buffer->size())) != ERR_OK) {
        KV_LOG_ERROR("nfs lwipDataInput: pbuf write failed");
        pbuf_free(p);
        return false;
    }
    // Once the hook returns ERR_OK the stack owns `p`, and it must not be freed here. On any other
    // result it is still ours, hence the pbuf_free below.
    if (netif.input(p, &netif) == ERR_OK) {
        return true;
    }
    KV_LOG_DEBUG("nfs lwipDataInput: input failed");
    pbuf_free(p);
    return false;
}

bool LwipStack::bringUp(std::shared_ptr<boost::asio::io_context> io, uint32_t address, uint32_t mask, uint32_t gateway,
                        Output output)
{
    const ip4_addr_t ip{address};
    const ip4_addr_t netmask{mask};
    const ip4_addr_t gw{gateway};
    if (initialized) {
        // The interface stays added, so the PCB sets and `registry` are not rebuilt; only the
        // addresses, the output and the io_context are replaced.
        netif_set_addr(&netif, &ip, &netmask, &gw);
        m_output = std::move(output);
        ioContext = std::move(io);
        return true;
    }
    if (netif_default == nullptr || !netif_is_up(netif_default)) {
        KV_LOG_ERROR("vpn stack not brought up: the gateway's stack is not running, flows of the vpn mode get no "
                     "output");
        return false;
    }
    std::memset(&netif, 0, sizeof(netif));
    netif.mtu = kMtu;
    // `this` becomes `netif->state`, from which netifOutput finds its way back to the object.
    if (netif_add_secondary(&netif, &ip, &netmask, &gw, this, netifInit, ip_input) == nullptr) {
        KV_LOG_ERROR("vpn stack not brought up: netif_add failed");
        std::memset(&netif, 0, sizeof(netif));
        return false;
    }
    netif_set_up(&netif);
    netif_set_link_up(&netif);
    // Until this assignment m_output is empty and netifOutput answers ERR_IF.
    m_output = std::move(output);
    ioContext = std::move(io);
    initialized = true;
    KV_LOG_INFO("vpn stack up, address:%s", ipaddr_ntoa(&netif.ip_addr));
    return true;
}

void LwipStack::bringDown()
{
    if (!initialized) {
        return;
    }
    // Cleared first, so that lwipDataInput and owns refuse packets while the connections are being
    // ended.
    initialized = false;
    // The outputs erase their own entries while they let go: work on a copy.
    std::vector<std::pair<struct tcp_pcb*, std::shared_ptr<LwipOutputTcp>>> connections(registry.begin(),
                                                                                        registry.end());
    registry.clear();
    for (auto& entry : connections) {
        entry.second->abandon(entry.first);
    }
    // Removed only after the connections are abandoned: until then the interface and m_output are
    // still there for whatever ending them sends.
    netif_remove(&netif);
    std::memset(&netif, 0, sizeof(netif));
    m_output = nullptr;
    // A key kept from this session could claim fragments of an unrelated datagram after the next
    // bringUp.
    m_fragments.clear();
    KV_LOG_INFO("vpn stack down, %u tcp connections ended", static_cast<unsigned>(connections.size()));
}

bool LwipStack::owns(const uint8_t* packet, size_t length)
{
    // 20 bytes is the shortest IPv4 header. The length is tested before the version, so packet[0]
    // is never read from an empty packet.
    if (!initialized || packet == nullptr || length < 20 || (packet[0] >> 4) != 4) {
        return false;
    }
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    const size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
    uint32_t destination;
    uint32_t source;
    // Copied without a byte swap: the addresses stay in network order, as the interface and the
    // PCBs hold theirs.
    std::memcpy(&source, packet + 12, 4);
    std::memcpy(&destination, packet + 16, 4);
    if (headerLength < 20 || destination != ip4_addr_get_u32(netif_ip4_addr(&netif))) {
        return false;
    }
    // The low 13 bits are the offset in units of 8 bytes, and 0x2000 says more fragments follow.
    // 0x2000 is thus a first fragment, 0x00B9 a later one at byte 1480, and 0x4000 (don't
    // fragment) a whole datagram.
    const uint16_t fragmentField = readPort(packet + 6);
    const bool laterFragment = (fragmentField & 0x1FFF) != 0;
    const bool firstFragment = !laterFragment && (fragmentField & 0x2000) != 0;
    // The parts don't overlap: protocol in bits 0-7, identification in 8-23, source from 24 up.
    // Identification 0x1234 with UDP (17) ends in 0x123411.
    const uint64_t fragmentKey =
        static_cast<uint64_t>(source) << 24 | static_cast<uint64_t>(readPort(packet + 4)) << 8 | packet[9];
    // Later fragments carry no ports, so ownsFlow can't judge them. One that arrives before its
    // first fragment finds no key and is not claimed.
    if (laterFragment) {
        // The later fragments of a datagram go where its first fragment went.
        for (const uint64_t key : m_fragments) {
            if (key == fragmentKey) {
                return true;
            }
        }
        return false;
    }
    const bool owned = ownsFlow(packet, length, headerLength, source);
    if (owned && firstFragment) {
        // At 64 keys the oldest makes room, which bounds both the memory and the scan above.
        if (m_fragments.size() >= kFragmentMemory) {
            m_fragments.pop_front();
        }
        m_fragments.push_back(fragmentKey);
    }
    return owned;
}

bool LwipStack::ownsFlow(const uint8_t* packet, size_t length, size_t headerLength, uint32_t source) const
{
    const uint8_t protocol = packet[9];
    // Eight bytes cover all that is read below: the TCP or UDP ports in the first four, the ICMP
    // identifier at offset 4.
    if (length < headerLength + 8) {
        return false;
    }
    if (protocol == kIcmp) {
        uint16_t identifier;
        // Compared as it stands in the packet, unlike the ports, so `icmp_id` has to be in network
        // order too.
        std::memcpy(&identifier, packet + headerLength + 4, sizeof(identifier));
        for (const struct raw_pcb* pcb : m_rawPcbs) {
            if ((pcb->flags & RAW_FLAGS_CONNECTED) && pcb->icmp_id == identifier &&
                ip4_addr_get_u32(ip_2_ip4(&pcb->remote_ip)) == source) {
                return true;
            }
        }
        return false;
    }
    const uint16_t sourcePort = readPort(packet + headerLength);
    const uint16_t destinationPort = readPort(packet + headerLength + 2);
    if (protocol == kTcp) {
        // Closing connections too (FIN_WAIT, TIME_WAIT): their last segments are theirs.
        ip_addr_t local;
        ip_addr_t remote;
        ip_addr_set_ip4_u32(&local, ip4_addr_get_u32(netif_ip4_addr(&netif)));
        ip_addr_set_ip4_u32(&remote, source);
        struct tcp_pcb* timeWait = nullptr;
        // The packet comes from the remote side, so its destination is our local end. A connection
        // in TIME_WAIT is reported through the last argument instead of the return value; either
        // one counts.
        return tcp_index_find(&local, destinationPort, &remote, sourcePort, netif_get_index(&netif), &timeWait) !=
                   nullptr ||
               timeWait != nullptr;
    }
    if (protocol == kUdp) {
        for (const struct udp_pcb* pcb : m_udpPcbs) {
            // The sender is not compared: an unconnected UDP flow may get answers from any
            // address.
            if (pcb->local_port == destinationPort) {
                return true;
            }
        }
    }
    return false;
}

err_t LwipStack::netifInit(struct netif* netif)
{
    netif->name[0] = 'v';
    netif->name[1] = 'p';
    // The interface carries bare IP packets, so the IP-level output hook is the only one set.
    netif->output = netifOutput;
    return ERR_OK;
}

// The next-hop address is ignored, as every packet goes to the one m_output. `p` remains the
// stack's and is not freed here.
err_t LwipStack::netifOutput(struct netif* netif, struct pbuf* p, const ip4_addr_t*)
{
    auto* self = static_cast<LwipStack*>(netif->state);
    if (self == nullptr || !self->m_output) {
        return ERR_IF;
    }
    BufferPtr packet = pbufToBuffer(p);
    if (!packet || packet->empty()) {
        return ERR_MEM;
    }
    self->m_output(packet);
    return ERR_OK;
}

} // namespace kvproxy
