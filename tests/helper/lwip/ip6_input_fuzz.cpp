// Feeds arbitrary bytes to ip6_input as one packet on an interface that has IPv6 addresses and a
// link-layer address, so extension headers, ICMPv6, neighbour discovery with its caches and
// queues, and reassembly all run; the timers run every few inputs so state ages out as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/ip6.h"
#include "lwip/ip6_frag.h"
#include "lwip/nd6.h"

namespace {

struct netif g_netif;

err_t discardOutput(struct netif*, struct pbuf*, const ip4_addr_t*)
{
    return ERR_OK;
}

// Resolves unicast next hops as a link-layer driver would, then discards the packet.
err_t resolvingOutput6(struct netif* netif, struct pbuf* p, const ip6_addr_t* dest)
{
    if (!ip6_addr_ismulticast(dest)) {
        const u8_t* hw = nullptr;
        return nd6_get_next_hop_addr_or_queue(netif, p, dest, &hw);
    }
    return ERR_OK;
}

err_t initNetif(struct netif* nif)
{
    nif->name[0] = 'h';
    nif->name[1] = 'o';
    nif->output = discardOutput;
    nif->output_ip6 = resolvingOutput6;
    return ERR_OK;
}

void setAddress(int slot, const char* text, u8_t state)
{
    ip_addr_t a;
    ipaddr_aton(text, &a);
    netif_ip6_addr_set(&g_netif, static_cast<s8_t>(slot), ip_2_ip6(&a));
    netif_ip6_addr_set_state(&g_netif, static_cast<s8_t>(slot), state);
}

bool setUp()
{
    lwip_init();
    ip4_addr_t addr{ipaddr_addr("10.10.10.2")};
    ip4_addr_t mask{ipaddr_addr("255.255.255.0")};
    g_netif.mtu = 1500;
    netif_add(&g_netif, &addr, &mask, nullptr, nullptr, initNetif, ip_input);
    const u8_t hw[6] = {0x02, 0, 0, 0, 0, 0x02};
    std::memcpy(g_netif.hwaddr, hw, sizeof(hw));
    g_netif.hwaddr_len = sizeof(hw);
    netif_set_up(&g_netif);
    netif_set_link_up(&g_netif);
    netif_set_default(&g_netif);
    setAddress(0, "fe80::2", IP6_ADDR_PREFERRED);
    setAddress(1, "2001:db8::2", IP6_ADDR_PREFERRED);
    return true;
}

struct pbuf* pbufOf(const uint8_t* data, size_t size)
{
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size), PBUF_RAM);
    if (p != nullptr && size > 0) {
        pbuf_take(p, data, static_cast<u16_t>(size));
    }
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size > 0xFFFF) {
        return 0;
    }
    // Keep the third slot probing for duplicates, so conflicts can be found.
    if (ip6_addr_isinvalid(netif_ip6_addr_state(&g_netif, 2)) ||
        ip6_addr_ispreferred(netif_ip6_addr_state(&g_netif, 2))) {
        setAddress(2, "2001:db8::3", IP6_ADDR_TENTATIVE);
    }
    // The first byte splits the rest over two pbufs, so headers also straddle a chain.
    const size_t split = size > 0 ? std::min<size_t>(data[0], size - 1) : 0;
    struct pbuf* head = pbufOf(data + (size > 0 ? 1 : 0), split);
    struct pbuf* tail = pbufOf(data + (size > 0 ? 1 : 0) + split, size > 0 ? size - 1 - split : 0);
    if (head == nullptr || tail == nullptr) {
        if (head != nullptr) {
            pbuf_free(head);
        }
        if (tail != nullptr) {
            pbuf_free(tail);
        }
        return 0;
    }
    pbuf_cat(head, tail);
    ip6_input(head, &g_netif);
    static unsigned count = 0;
    if (++count % 16 == 0) {
        nd6_tmr();
        ip6_reass_tmr();
    }
    return 0;
}
