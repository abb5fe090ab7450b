// Incoming router advertisements and redirects (RFC 4861 sections 6.3.4 and 8.3) and
// packet-too-big messages (RFC 8201). Called by nd6_input with the whole message, whose hop limit
// and code were already checked for the neighbour discovery messages; every length is checked here.
#include "lwip/icmp6.h"
#include "lwip/ip.h"
#include "lwip/nd6.h"
#include "lwip/nd6_options.h"
#include "lwip/priv/nd6_priv.h"

namespace {

constexpr size_t kRaLen = 16;            // type, code, checksum, hop limit, flags, lifetime, timers
constexpr size_t kRedirectLen = 40;      // type, code, checksum, reserved, target, destination
constexpr size_t kPtbLen = 8 + IP6_HLEN; // type, code, checksum, MTU, the quoted fixed header
constexpr u8_t kPrefixOnLink = 0x80;
constexpr u8_t kMaxPrefixLen = 128;

// A prefix information option (32 bytes, its size checked by the option parser).
void applyPrefix(const u8_t* opt, struct netif* inp)
{
    const u8_t prefix_len = opt[2];
    const u8_t flags = opt[3];
    const u32_t valid = nd6ReadBe32(opt + 4);
    const ip6_addr_t prefix = nd6_read_addr(opt + 16);
    if (!(flags & kPrefixOnLink) || prefix_len > kMaxPrefixLen || ip6_addr_islinklocal(&prefix)) {
        return;
    }
    int slot = -1;
    for (int i = 0; i < LWIP_ND6_NUM_PREFIXES; i++) {
        if (prefix_list[i].netif == inp && ip6_addr_cmp(&prefix_list[i].prefix, &prefix)) {
            slot = i;
            break;
        }
        if (slot < 0 && prefix_list[i].netif == NULL) {
            slot = i;
        }
    }
    if (slot < 0) {
        return nd6_drop_full("prefix", "prefix list full");
    }
    if (valid == 0) {
        prefix_list[slot].netif = NULL;
        prefix_list[slot].invalidation_timer = 0;
        return;
    }
    ip6_addr_copy(prefix_list[slot].prefix, prefix);
    prefix_list[slot].netif = inp;
    prefix_list[slot].invalidation_timer = valid;
}

void updateRouter(const ip6_addr_t* src, struct netif* inp, u16_t lifetime, u8_t flags)
{
    int r = -1;
    for (int i = 0; i < LWIP_ND6_NUM_ROUTERS; i++) {
        const struct nd6_neighbor_cache_entry* n = default_router_list[i].neighbor_entry;
        if (n != NULL && ip6_addr_cmp(&n->next_hop_address, src)) {
            r = i;
        }
    }
    if (lifetime == 0) {
        if (r >= 0) {
            nd6_forget_router(default_router_list[r].neighbor_entry);
        }
        return;
    }
    if (r < 0) {
        for (int i = 0; i < LWIP_ND6_NUM_ROUTERS && r < 0; i++) {
            if (default_router_list[i].neighbor_entry == NULL) {
                r = i;
            }
        }
        if (r < 0) {
            return nd6_drop_full("RA", "default router list full");
        }
        int n = nd6_find_neighbor(src);
        if (n < 0) {
            n = nd6_new_neighbor(src, inp);
        }
        if (n < 0) {
            return nd6_drop_full("RA", "neighbour cache full");
        }
        default_router_list[r].neighbor_entry = &neighbor_cache[n];
    }
    default_router_list[r].neighbor_entry->isrouter = 1;
    default_router_list[r].invalidation_timer = lifetime;
    default_router_list[r].flags = flags;
}

} // namespace

void nd6_input_ra(const u8_t* msg, size_t len, struct netif* inp)
{
    Nd6Options opts;
    if (len < kRaLen || !nd6ParseOptions(msg + kRaLen, len - kRaLen, 1, opts)) {
        return nd6_drop("RA", "too short or bad options");
    }
    const ip6_addr_t src = *ip6_current_src_addr();
    if (!ip6_addr_islinklocal(&src)) {
        return nd6_drop("RA", "source is not link-local");
    }
    inp->rs_count = 0; // a router answered: stop soliciting
    if (opts.lladdr != nullptr) {
        nd6_learn_neighbor(&src, inp, opts.lladdr, opts.lladdrLen);
    }
    updateRouter(&src, inp, nd6ReadBe16(msg + 6), msg[5]);
    // The link MTU may be lowered but never raised past the interface's, nor below the IPv6
    // minimum (RFC 4861 section 6.3.4).
    if (opts.hasMtu && opts.mtu >= LWIP_IPV6_MTU_DEFAULT && opts.mtu <= 0xffff) {
        inp->mtu6 = (u16_t)(inp->mtu != 0 ? LWIP_MIN((u32_t)inp->mtu, opts.mtu) : opts.mtu);
    }
    for (size_t i = 0; i < opts.prefixCount; i++) {
        applyPrefix(opts.prefixes[i], inp);
    }
}

void nd6_input_redirect(const u8_t* msg, size_t len, struct netif* inp)
{
    Nd6Options opts;
    if (len < kRedirectLen || !nd6ParseOptions(msg + kRedirectLen, len - kRedirectLen, 2, opts)) {
        return nd6_drop("redirect", "too short or bad options");
    }
    const ip6_addr_t src = *ip6_current_src_addr();
    const ip6_addr_t target = nd6_read_addr(msg + 8);
    const ip6_addr_t dest = nd6_read_addr(msg + 24);
    if (!ip6_addr_islinklocal(&src) || ip6_addr_ismulticast(&dest)) {
        return nd6_drop("redirect", "source not link-local or multicast destination");
    }
    // The better first hop is a router on the link or the destination itself (RFC 4861 8.1).
    if (!ip6_addr_islinklocal(&target) && !ip6_addr_cmp(&target, &dest)) {
        return nd6_drop("redirect", "target neither link-local nor the destination");
    }
    // Only the current first hop for the destination may redirect it.
    const int d = nd6_find_destination(&dest);
    if (d < 0 || !ip6_addr_cmp(&destination_cache[d].next_hop_addr, &src)) {
        return nd6_drop("redirect", "not from the current first hop");
    }
    ip6_addr_copy(destination_cache[d].next_hop_addr, target);
    if (opts.lladdr != nullptr) {
        nd6_learn_neighbor(&target, inp, opts.lladdr, opts.lladdrLen);
    }
}

void nd6_input_ptb(const u8_t* msg, size_t len)
{
    if (len < kPtbLen) {
        return nd6_drop("packet too big", "too short");
    }
    // RFC 8201 section 4: never below the IPv6 minimum, never raised by such a message.
    const u32_t mtu = LWIP_MIN(LWIP_MAX(nd6ReadBe32(msg + 4), (u32_t)LWIP_IPV6_MTU_DEFAULT), (u32_t)0xffff);
    const ip6_addr_t dest = nd6_read_addr(msg + 8 + offsetof(struct ip6_hdr, dest));
    if (ip6_addr_isany(&dest)) {
        return nd6_drop("packet too big", "quoted destination unspecified");
    }
    int d = nd6_find_destination(&dest);
    if (d >= 0 && destination_cache[d].pmtu != 0 && destination_cache[d].pmtu <= mtu) {
        return;
    }
    if (d < 0) {
        d = nd6_new_destination(&dest); // its next hop is chosen when a packet is next sent
    }
    destination_cache[d].pmtu = (u16_t)mtu;
    destination_cache[d].age = 0;
}
