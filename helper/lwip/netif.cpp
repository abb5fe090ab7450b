// The stack's network interface and the side interface beside it: adding and removing them, their
// addresses and flags, and the lookups by name and index that the PCBs bound by interface use.
#include "lwip/netif.h"

#include <cstdio>
#include <initializer_list>

#include "lwip/ip.h"
#include "lwip/nd6.h"
#include "lwip/priv/stack_entries.h"

// Holds up to two interfaces in two global pointers and keeps the protocols informed of their
// addresses. Both ways of adding one run through netifSetUp, which resets the structure, applies
// the IPv4 settings and then calls the owner's init. An address that goes away or changes is
// reported to TCP, UDP and raw while the interface still stores the old one. The lookups walk the
// two pointers, so an interface is found by name or index only once one of them refers to it.
struct netif* netif_default = NULL;
struct netif* netif_secondary = NULL;

namespace {

// Stands in for the IPv6 output until init installs a real one, so an early IPv6 send fails with
// ERR_IF instead of jumping through an unset pointer.
err_t netifNullOutputIp6(struct netif*, struct pbuf*, const ip6_addr_t*)
{
    return ERR_IF;
}

// Tells every protocol that the interface's IPv4 address goes from `old` to `new_addr`.
void netifIp4AddrChanged(const ip_addr_t* old_addr, const ip_addr_t* new_addr)
{
    // A NULL new address means the old one is gone with no successor, which is what netif_remove
    // passes.
    tcp_netif_ip_addr_changed(old_addr, new_addr);
    udp_netif_ip_addr_changed(old_addr, new_addr);
    raw_netif_ip_addr_changed(old_addr, new_addr);
}

void netifDoSetIpaddr(struct netif* netif, const ip4_addr_t* ipaddr)
{
    // Setting the same address again must not reach the protocols, which would otherwise be told
    // of a change that did not happen.
    if (ip4_addr_cmp(ipaddr, netif_ip4_addr(netif))) {
        return;
    }
    ip_addr_t new_addr;
    ip_addr_copy_from_ip4(new_addr, *ipaddr);
    // The protocols get a copy of the old address, and the interface is overwritten only after all
    // three have been told.
    ip_addr_t old_addr = netif->ip_addr;
    netifIp4AddrChanged(&old_addr, &new_addr);
    ip_addr_copy(netif->ip_addr, new_addr);
}

struct netif* netifSetUp(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw,
                         void* state, netif_init_fn init, netif_input_fn input, u8_t num)
{
    // The old contents of the structure are wiped first because netifDoSetIpaddr compares against
    // them: a leftover address would be reported as a real one being replaced.
    ip_addr_set_zero_ip4(&netif->ip_addr);
    ip_addr_set_zero_ip4(&netif->netmask);
    ip_addr_set_zero_ip4(&netif->gw);
    for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
        ip_addr_set_zero_ip6(&netif->ip6_addr[i]);
        netif->ip6_addr_state[i] = IP6_ADDR_INVALID;
    }
    netif->output_ip6 = netifNullOutputIp6;
    // Clearing the flags leaves the interface down with no link, so any flag the owner wants must
    // be set in init or later.
    netif->flags = 0;
    netif->num = num;
    netif->rs_count = 3;
    netif->ip6_autoconfig_enabled = 0;
    netif->state = state;
    netif->input = input;
    // mtu and output are left as the caller set them.

    static const ip4_addr_t kAny = {IPADDR_ANY};
    netif_set_addr(netif, ipaddr ? ipaddr : &kAny, netmask ? netmask : &kAny, gw ? gw : &kAny);
    // Runs last, so init sees the addresses, number and state, and can override the defaults set
    // above.
    if (init(netif) != ERR_OK) {
        return NULL;
    }
    return netif;
}

} // namespace

void netif_init(void)
{
}

err_t netif_input(struct pbuf* p, struct netif* inp)
{
    LWIP_ASSERT_CORE_LOCKED();
    return ip_input(p, inp);
}

struct netif* netif_add_noaddr(struct netif* netif, void* state, netif_init_fn init, netif_input_fn input)
{
    return netif_add(netif, NULL, NULL, NULL, state, init, input);
}

struct netif* netif_add(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw,
                        void* state, netif_init_fn init, netif_input_fn input)
{
    LWIP_ASSERT_CORE_LOCKED();
    // Success does not fill netif_default: the caller follows up with netif_set_default, and until
    // then the lookups do not return this interface.
    if (netif == NULL || init == NULL || netif_default != NULL) {
        return NULL; // the stack holds one interface
    }
    return netifSetUp(netif, ipaddr, netmask, gw, state, init, input, 0);
}

struct netif* netif_add_secondary(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask,
                                  const ip4_addr_t* gw, void* state, netif_init_fn init, netif_input_fn input)
{
    LWIP_ASSERT_CORE_LOCKED();
    // Passing the default interface is refused because netifSetUp would wipe its addresses and
    // flags and renumber it from 0 to 1.
    if (netif == NULL || init == NULL || netif_secondary != NULL || netif == netif_default) {
        return NULL;
    }
    if (netifSetUp(netif, ipaddr, netmask, gw, state, init, input, 1) == NULL) {
        return NULL;
    }
    // Published only after init has succeeded, so a failed attempt leaves the side slot free for
    // another.
    netif_secondary = netif;
    return netif;
}

void netif_set_addr(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw)
{
    static const ip4_addr_t kAny = {IPADDR_ANY};
    if (ipaddr == NULL) {
        ipaddr = &kAny;
    }
    if (netmask == NULL) {
        netmask = &kAny;
    }
    if (gw == NULL) {
        gw = &kAny;
    }
    if (ip4_addr_isany(ipaddr)) {
        // Address removed: tell the protocols before the netmask and gateway change.
        netifDoSetIpaddr(netif, ipaddr);
        netif_set_netmask(netif, netmask);
        netif_set_gw(netif, gw);
    } else {
        // For a real address the order is reversed: netmask and gateway are already in place when
        // the protocols hear of the new address.
        netif_set_netmask(netif, netmask);
        netif_set_gw(netif, gw);
        netifDoSetIpaddr(netif, ipaddr);
    }
}

void netif_set_ipaddr(struct netif* netif, const ip4_addr_t* ipaddr)
{
    static const ip4_addr_t kAny = {IPADDR_ANY};
    if (netif != NULL) {
        netifDoSetIpaddr(netif, ipaddr ? ipaddr : &kAny);
    }
}

void netif_set_netmask(struct netif* netif, const ip4_addr_t* netmask)
{
    if (netif != NULL) {
        // Unlike an address change, a new netmask or gateway is stored without telling the
        // protocols.
        ip_addr_set_ip4_u32(&netif->netmask, netmask ? ip4_addr_get_u32(netmask) : IPADDR_ANY);
    }
}

void netif_set_gw(struct netif* netif, const ip4_addr_t* gw)
{
    if (netif != NULL) {
        ip_addr_set_ip4_u32(&netif->gw, gw ? ip4_addr_get_u32(gw) : IPADDR_ANY);
    }
}

void netif_remove(struct netif* netif)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (netif == NULL) {
        return;
    }
    // An interface without an IPv4 address has nothing to withdraw, so the protocols are not
    // called for 0.0.0.0.
    if (!ip4_addr_isany_val(*netif_ip4_addr(netif))) {
        ip_addr_t old_addr = netif->ip_addr;
        netifIp4AddrChanged(&old_addr, NULL);
    }
    for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
        // Slots that are still tentative or invalid are skipped; only valid addresses are
        // withdrawn.
        if (ip6_addr_isvalid(netif_ip6_addr_state(netif, i))) {
            tcp_netif_ip_addr_changed(netif_ip_addr6(netif, i), NULL);
            udp_netif_ip_addr_changed(netif_ip_addr6(netif, i), NULL);
            raw_netif_ip_addr_changed(netif_ip_addr6(netif, i), NULL);
        }
    }
    // Going down also clears the neighbour discovery state that refers to this interface, so it
    // happens before the global pointers let go of it.
    if (netif_is_up(netif)) {
        netif_set_down(netif);
    }
    if (netif_default == netif) {
        // Emptying the pointer is also what allows netif_add to accept an interface again.
        netif_set_default(NULL);
    }
    if (netif_secondary == netif) {
        netif_secondary = NULL;
    }
}

void netif_set_default(struct netif* netif)
{
    netif_default = netif;
}

void netif_set_up(struct netif* netif)
{
    if (netif == NULL || (netif->flags & NETIF_FLAG_UP)) {
        return;
    }
    netif->flags = (u16_t)(netif->flags | NETIF_FLAG_UP);
    // Router solicitations are re-armed only when both the interface and its link are up.
    // Whichever of netif_set_up and netif_set_link_up comes second does it, so the order of the
    // two calls is free.
    if (netif->flags & NETIF_FLAG_LINK_UP) {
        netif->rs_count = 3;
    }
}

void netif_set_down(struct netif* netif)
{
    if (netif == NULL || !(netif->flags & NETIF_FLAG_UP)) {
        return;
    }
    netif->flags = (u16_t)(netif->flags & ~NETIF_FLAG_UP);
    // Runs only on a change from up to down, because the check above returns early for an
    // interface already down.
    nd6_cleanup_netif(netif);
}

void netif_set_link_up(struct netif* netif)
{
    if (netif == NULL || (netif->flags & NETIF_FLAG_LINK_UP)) {
        return;
    }
    netif->flags = (u16_t)(netif->flags | NETIF_FLAG_LINK_UP);
    if (netif->flags & NETIF_FLAG_UP) {
        netif->rs_count = 3;
    }
}

void netif_set_link_down(struct netif* netif)
{
    if (netif == NULL || !(netif->flags & NETIF_FLAG_LINK_UP)) {
        return;
    }
    // Neighbour discovery state is kept here; only netif_set_down cleans it up.
    netif->flags = (u16_t)(netif->flags & ~NETIF_FLAG_LINK_UP);
}

namespace {

void netifSetFlag(struct netif* netif, u16_t flag, u8_t on)
{
    if (netif == NULL) {
        return;
    }
    netif->flags = on ? (u16_t)(netif->flags | flag) : (u16_t)(netif->flags & ~flag);
}

} // namespace

void netif_set_accept_any_tcp(struct netif* netif, u8_t on)
{
    netifSetFlag(netif, NETIF_FLAG_ACCEPT_ANY_TCP, on);
}

void netif_set_accept_any_udp(struct netif* netif, u8_t on)
{
    netifSetFlag(netif, NETIF_FLAG_ACCEPT_ANY_UDP, on);
}

void netif_set_accept_any_icmp(struct netif* netif, u8_t on)
{
    netifSetFlag(netif, NETIF_FLAG_ACCEPT_ANY_ICMP, on);
}

void netif_set_tcp_checksum_by_device(struct netif* netif, u8_t on)
{
    netifSetFlag(netif, NETIF_FLAG_TCP_CSUM_BY_DEVICE, on);
}

u8_t netif_name_match(const struct netif* netif, const char* name)
{
    if (netif == NULL || name == NULL) {
        return 0;
    }
    // The tests for zero stop the match at the end of a short string, so name[2] is read only when
    // two characters precede it.
    if (name[0] != netif->name[0] || name[0] == 0 || name[1] != netif->name[1] || name[1] == 0) {
        return 0;
    }
    // One digit: the terminator of a two-character name never matches.
    return (u8_t)(netif->num == (u8_t)(name[2] - '0') ? 1 : 0);
}

struct netif* netif_find(const char* name)
{
    if (name == NULL || name[0] == 0 || name[1] == 0) {
        return NULL;
    }
    char* end = NULL;
    const long num = std::strtol(name + 2, &end, 10);
    // An end pointer that has not moved means no digits followed the two letters, so a bare "tn"
    // is refused. The upper limit is what the 8-bit num can hold.
    if (end == name + 2 || num < 0 || num > 255) {
        return NULL;
    }
    for (struct netif* netif : {netif_default, netif_secondary}) {
        if (netif != NULL && num == netif->num && name[0] == netif->name[0] && name[1] == netif->name[1]) {
            return netif;
        }
    }
    return NULL;
}

u8_t netif_name_to_index(const char* name)
{
    struct netif* netif = netif_find(name);
    // 0 is NETIF_NO_INDEX and is never a real index here, since index is number plus one: 1 for
    // the default interface, 2 for the side one.
    return netif != NULL ? netif_get_index(netif) : 0;
}

char* netif_index_to_name(u8_t idx, char* name)
{
    struct netif* netif = netif_get_by_index(idx);
    if (netif == NULL || name == NULL) {
        return NULL;
    }
    name[0] = netif->name[0];
    name[1] = netif->name[1];
    // The number is the index less one, so index 2 of an interface named "tn" gives "tn1". The
    // caller's buffer must hold NETIF_NAMESIZE bytes: two letters, up to three digits and the
    // terminator.
    std::snprintf(&name[2], NETIF_NAMESIZE - 2, "%u", (unsigned)(idx - 1));
    return name;
}

struct netif* netif_get_by_index(u8_t idx)
{
    if (idx == NETIF_NO_INDEX) {
        return NULL;
    }
    for (struct netif* netif : {netif_default, netif_secondary}) {
        // Compares the index derived from num, not the position in the list, so the side interface
        // is found even while there is no default.
        if (netif != NULL && netif_get_index(netif) == idx) {
            return netif;
        }
    }
    return NULL;
}
