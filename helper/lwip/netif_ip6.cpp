// IPv6 address slots of the interface.
#include "lwip/netif.h"

#include "lwip/priv/stack_entries.h"

// Manages the interface's fixed set of IPv6 slots, each an address with a separate state. New
// addresses enter as tentative and become usable only when netif_ip6_addr_set_state moves them to
// a valid state. Replacing a valid address, or taking its validity away, is reported to TCP, UDP
// and raw before the slot changes.
void netif_ip6_addr_set(struct netif* netif, s8_t addr_idx, const ip6_addr_t* addr6)
{
    if (addr6 == NULL) {
        return;
    }
    netif_ip6_addr_set_parts(netif, addr_idx, addr6->addr[0], addr6->addr[1], addr6->addr[2], addr6->addr[3]);
}

void netif_ip6_addr_set_parts(struct netif* netif, s8_t addr_idx, u32_t i0, u32_t i1, u32_t i2, u32_t i3)
{
    if (netif == NULL || addr_idx < 0 || addr_idx >= LWIP_IPV6_NUM_ADDRESSES) {
        return;
    }
    const ip6_addr_t* old6 = netif_ip6_addr(netif, addr_idx);
    // The words are compared and stored as given, so callers pass them in network byte order, as
    // ip6_addr_t holds them.
    if (old6->addr[0] == i0 && old6->addr[1] == i1 && old6->addr[2] == i2 && old6->addr[3] == i3) {
        return;
    }
    ip_addr_t new_ipaddr;
    IP_ADDR6(&new_ipaddr, i0, i1, i2, i3);
    // Only a valid address is reported. old_addr points into the slot itself, so the three calls
    // must come before the copy that overwrites it.
    if (ip6_addr_isvalid(netif_ip6_addr_state(netif, addr_idx))) {
        const ip_addr_t* old_addr = netif_ip_addr6(netif, addr_idx);
        tcp_netif_ip_addr_changed(old_addr, &new_ipaddr);
        udp_netif_ip_addr_changed(old_addr, &new_ipaddr);
        raw_netif_ip_addr_changed(old_addr, &new_ipaddr);
    }
    ip_addr_copy(netif->ip6_addr[addr_idx], new_ipaddr);
}

void netif_ip6_addr_set_state(struct netif* netif, s8_t addr_idx, u8_t state)
{
    if (netif == NULL || addr_idx < 0 || addr_idx >= LWIP_IPV6_NUM_ADDRESSES) {
        return;
    }
    const u8_t old_state = netif_ip6_addr_state(netif, addr_idx);
    if (old_state == state) {
        return;
    }
    const bool old_valid = ip6_addr_isvalid(old_state) != 0;
    const bool new_valid = ip6_addr_isvalid(state) != 0;
    // Only the loss of validity is reported. A move from tentative to valid, or between two valid
    // states such as preferred and deprecated, just stores the new state.
    if (old_valid && !new_valid) {
        const ip_addr_t* addr = netif_ip_addr6(netif, addr_idx);
        tcp_netif_ip_addr_changed(addr, NULL);
        udp_netif_ip_addr_changed(addr, NULL);
        raw_netif_ip_addr_changed(addr, NULL);
    }
    netif->ip6_addr_state[addr_idx] = state;
}

s8_t netif_get_ip6_addr_match(struct netif* netif, const ip6_addr_t* ip6addr)
{
    if (netif == NULL || ip6addr == NULL) {
        return -1;
    }
    for (s8_t i = 0; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
        // Tentative addresses match too; only invalid slots are passed over, since their contents
        // may be left over from earlier use.
        if (!ip6_addr_isinvalid(netif_ip6_addr_state(netif, i)) && ip6_addr_cmp(netif_ip6_addr(netif, i), ip6addr)) {
            return i;
        }
    }
    return -1;
}

void netif_create_ip6_linklocal_address(struct netif* netif, u8_t from_mac_48bit)
{
    if (netif == NULL) {
        return;
    }
    ip6_addr_t* a = ip_2_ip6(&netif->ip6_addr[0]);
    a->addr[0] = PP_HTONL(0xfe800000UL);
    a->addr[1] = 0;
    // The MAC is split around ff:fe and its 0x02 bit flipped: 02:11:22:33:44:55 gives the words
    // 0x001122ff and 0xfe334455, that is fe80::11:22ff:fe33:4455.
    if (from_mac_48bit && netif->hwaddr_len >= 6) {
        // Modified EUI-64 (RFC 4291 appendix A).
        a->addr[2] = lwip_htonl((((u32_t)(netif->hwaddr[0] ^ 0x02)) << 24) | ((u32_t)(netif->hwaddr[1]) << 16) |
                                ((u32_t)(netif->hwaddr[2]) << 8) | (0xff));
        a->addr[3] = lwip_htonl((u32_t)(0xfeul << 24) | ((u32_t)(netif->hwaddr[3]) << 16) |
                                ((u32_t)(netif->hwaddr[4]) << 8) | (netif->hwaddr[5]));
    } else {
        a->addr[2] = 0;
        a->addr[3] = 0;
        // Otherwise the hardware address is right-aligned in the low 64 bits, last byte first: the
        // two bytes 12 34 give fe80::1234. With no hardware address the result is fe80::.
        for (u8_t i = 0; i < 8 && i < netif->hwaddr_len; i++) {
            const u8_t addr_index = (u8_t)(3 - (i >> 2));
            a->addr[addr_index] |= lwip_htonl(((u32_t)(netif->hwaddr[netif->hwaddr_len - i - 1])) << (8 * (i & 0x03)));
        }
    }
    IP_SET_TYPE_VAL(netif->ip6_addr[0], IPADDR_TYPE_V6);
    netif_ip6_addr_set_state(netif, 0, IP6_ADDR_TENTATIVE);
}

err_t netif_add_ip6_address(struct netif* netif, const ip6_addr_t* ip6addr, s8_t* chosen_idx)
{
    if (netif == NULL || ip6addr == NULL) {
        return ERR_VAL;
    }
    s8_t i = netif_get_ip6_addr_match(netif, ip6addr);
    // Adding an address that is already present succeeds and reports its slot, leaving its state
    // as it was.
    if (i >= 0) {
        if (chosen_idx != NULL) {
            *chosen_idx = i;
        }
        return ERR_OK;
    }
    // Slot 0 is kept for the link-local address.
    for (i = ip6_addr_islinklocal(ip6addr) ? 0 : 1; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
        if (ip6_addr_isinvalid(netif_ip6_addr_state(netif, i))) {
            // The address goes in before the state, so the slot is never marked in use with its
            // previous contents. With three slots, two addresses that are not link-local fit; a
            // third gets ERR_VAL.
            ip_addr_copy_from_ip6(netif->ip6_addr[i], *ip6addr);
            netif_ip6_addr_set_state(netif, i, IP6_ADDR_TENTATIVE);
            if (chosen_idx != NULL) {
                *chosen_idx = i;
            }
            return ERR_OK;
        }
    }
    if (chosen_idx != NULL) {
        *chosen_idx = -1;
    }
    return ERR_VAL;
}
