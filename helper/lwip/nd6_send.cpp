// Outgoing neighbour discovery messages (RFC 4861 sections 4.1, 4.3, 4.4): router and neighbour
// solicitations and neighbour advertisements, with our link-layer address when the interface has one.
#include "lwip/icmp6.h"
#include "lwip/inet_chksum.h"
#include "lwip/ip6.h"
#include "lwip/priv/nd6_priv.h"

namespace {

constexpr u8_t kOptSourceLladdr = 1;
constexpr u8_t kOptTargetLladdr = 2;

// Size of a link-layer address option: type, length, address, padded to 8 bytes.
u16_t lladdrOptionLen(const struct netif* netif)
{
    if (netif->hwaddr_len == 0) {
        return 0;
    }
    return (u16_t)((2 + netif->hwaddr_len + 7) & ~7u);
}

// Builds one ICMPv6 message of `body_len` bytes behind the 4-byte type/code/checksum header, lets
// `fill` write the body, appends a link-layer option when `opt_type` is set, and sends it.
template <typename Fill>
err_t sendMessage(struct netif* netif, u8_t type, u16_t body_len, u8_t opt_type, const ip6_addr_t* src,
                  const ip6_addr_t* dest, Fill fill)
{
    const u16_t opt_len = opt_type != 0 ? lladdrOptionLen(netif) : 0;
    struct pbuf* p = pbuf_alloc(PBUF_IP, (u16_t)(4 + body_len + opt_len), PBUF_RAM);
    if (p == NULL) {
        return ERR_MEM;
    }
    u8_t* msg = (u8_t*)p->payload;
    std::memset(msg, 0, p->len);
    msg[0] = type;
    fill(msg + 4);
    if (opt_len != 0) {
        u8_t* opt = msg + 4 + body_len;
        opt[0] = opt_type;
        opt[1] = (u8_t)(opt_len / 8);
        std::memcpy(opt + 2, netif->hwaddr, netif->hwaddr_len);
    }
    const u16_t sum = ip6_chksum_pseudo(p, IP6_NEXTH_ICMP6, p->tot_len, src, dest);
    std::memcpy(msg + 2, &sum, sizeof(sum));
    const err_t err = ip6_output_if_src(p, src, dest, LWIP_ICMP6_HL, 0, IP6_NEXTH_ICMP6, netif);
    pbuf_free(p);
    return err;
}

// Source of solicitations: address slot 0 when it is valid, else the unspecified address (which
// must not carry a link-layer option, RFC 4861 section 4.3).
const ip6_addr_t* solicitSource(struct netif* netif, bool any_src)
{
    if (!any_src && ip6_addr_isvalid(netif_ip6_addr_state(netif, 0))) {
        return netif_ip6_addr(netif, 0);
    }
    return IP6_ADDR_ANY6;
}

} // namespace

err_t nd6_send_ns(struct netif* netif, const ip6_addr_t* target_addr, u8_t flags)
{
    const ip6_addr_t* src = solicitSource(netif, (flags & ND6_SEND_FLAG_ANY_SRC) != 0);
    ip6_addr_t dest;
    if (flags & ND6_SEND_FLAG_MULTICAST_DEST) {
        ip6_addr_set_solicitednode(&dest, target_addr->addr[3] & PP_HTONL(0x00ffffffUL));
    } else {
        ip6_addr_copy(dest, *target_addr);
    }
    const u8_t opt = ip6_addr_isany(src) ? 0 : kOptSourceLladdr;
    ip6_addr_t target;
    ip6_addr_copy(target, *target_addr);
    return sendMessage(netif, ICMP6_TYPE_NS, 20, opt, src, &dest,
                       [&](u8_t* body) { std::memcpy(body + 4, &target, sizeof(target)); });
}

err_t nd6_send_na(struct netif* netif, const ip6_addr_t* target_addr, const ip6_addr_t* dest_addr, u8_t flags)
{
    ip6_addr_t target;
    ip6_addr_copy(target, *target_addr);
    return sendMessage(netif, ICMP6_TYPE_NA, 20, kOptTargetLladdr, &target, dest_addr, [&](u8_t* body) {
        body[0] = flags;
        std::memcpy(body + 4, &target, sizeof(target));
    });
}

err_t nd6_send_rs(struct netif* netif)
{
    const ip6_addr_t* src = solicitSource(netif, false);
    ip6_addr_t dest;
    ip6_addr_set_allrouters_linklocal(&dest);
    const u8_t opt = ip6_addr_isany(src) ? 0 : kOptSourceLladdr;
    return sendMessage(netif, ICMP6_TYPE_RS, 4, opt, src, &dest, [](u8_t*) {});
}
