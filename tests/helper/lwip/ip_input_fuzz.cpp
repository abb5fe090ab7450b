// Feeds arbitrary bytes to ip_input as one packet from the tun device, with a by-name UDP
// listener, a raw ICMP listener and one identifier PCB in place, so every input path runs:
// IPv4 checks, accept-any, reassembly, raw and UDP demultiplexing, TCP, ICMP.
#include <cstddef>
#include <cstdint>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/ip4_frag.h"
#include "lwip/raw.h"
#include "lwip/udp.h"

namespace {

struct netif g_netif;

err_t discardOutput(struct netif*, struct pbuf*, const ip4_addr_t*)
{
    return ERR_OK;
}

err_t initNetif(struct netif* nif)
{
    nif->name[0] = 'h';
    nif->name[1] = 'o';
    nif->output = discardOutput;
    return ERR_OK;
}

void udpRecv(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t*, u16_t port)
{
    // Echo back through the PCB, as a flow would.
    udp_sendto(pcb, p, &pcb->remote_ip, port);
    pbuf_free(p);
}

u8_t rawRecv(void*, struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* addr)
{
    raw_sendto(pcb, p, addr);
    pbuf_free(p);
    return 1;
}

bool setUp()
{
    lwip_init();
    ip4_addr_t addr{ipaddr_addr("10.10.10.2")};
    ip4_addr_t mask{ipaddr_addr("255.255.255.0")};
    g_netif.mtu = 576; // small, so replies get fragmented too
    netif_add(&g_netif, &addr, &mask, nullptr, nullptr, initNetif, ip_input);
    netif_set_up(&g_netif);
    netif_set_link_up(&g_netif);
    netif_set_accept_any_tcp(&g_netif, 1);
    netif_set_accept_any_udp(&g_netif, 1);
    netif_set_accept_any_icmp(&g_netif, 1);
    netif_set_default(&g_netif);

    struct udp_pcb* listener = udp_new_ip_type(IPADDR_TYPE_V4);
    udp_bind_to_netif(listener, "ho0");
    udp_recv(listener, udpRecv, nullptr);
    struct raw_pcb* rawListener = raw_new_ip_type(IPADDR_TYPE_V4, IP_PROTO_ICMP);
    raw_bind_to_netif(rawListener, "ho0");
    raw_recv(rawListener, rawRecv, nullptr);
    struct raw_pcb* idPcb = raw_new(IP_PROTO_ICMP);
    raw_bind_netif_mode(idPcb, &g_netif, 0, 0x3412);
    raw_recv(idPcb, rawRecv, nullptr);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size > 0xFFFF) {
        return 0;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size), PBUF_POOL);
    if (p == nullptr) {
        return 0;
    }
    pbuf_take(p, data, static_cast<u16_t>(size));
    if (ip_input(p, &g_netif) != ERR_OK) {
        pbuf_free(p);
    }
    // Keep reassembly state from piling up across inputs.
    static unsigned count = 0;
    if (++count % 64 == 0) {
        ip_reass_tmr();
    }
    return 0;
}
