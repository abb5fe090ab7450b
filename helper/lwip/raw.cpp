// Raw ICMP PCBs. Input: a first pass offers the message to identifier PCBs (and PCBs that take
// all ICMP), a second pass to the listeners bound by interface name, which learn the message's
// original destination. Output stamps the PCB's echo identifier into every message.
#include "lwip/raw.h"

#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/memp.h"
#include "lwip/priv/stack_entries.h"
#include "lwip/prot/icmp.h"

// Keeps the raw PCBs on one singly linked list: raw_new adds at the front, raw_input walks it and
// raw_remove unlinks. The bind and connect calls only store criteria in the PCB; raw_input
// compares them with the current packet, which it reads through the IP layer's ip_current_* state.
// On the way out raw_send supplies the destination, raw_sendto the interface and source, and
// raw_sendto_if_src finishes the message for ip_output_if. The list and its count have no lock of
// their own; raw_new and raw_sendto assert that the core lock is held.
struct raw_pcb* raw_pcbs = NULL;

namespace {

u32_t g_raw_pcb_count = 0;

// Tests the PCB's local address against the current packet's destination. A PCB of any type passes
// at once, before the family check that would otherwise turn away one of the two families.
bool localMatch(const struct raw_pcb* pcb, bool broadcast)
{
    if (IP_IS_ANY_TYPE_VAL(pcb->local_ip)) {
        return true;
    }
    if (IP_IS_V6_VAL(pcb->local_ip) != ip_current_is_v6()) {
        return false;
    }
    // A broadcast reaches only PCBs with the wildcard local address; one bound to a specific
    // address is skipped.
    if (broadcast) {
        return ip4_addr_isany(ip_2_ip4(&pcb->local_ip));
    }
    return ip_addr_isany_val(pcb->local_ip) || ip_addr_cmp(&pcb->local_ip, ip_current_dest_addr());
}

// Offers the message to one PCB with the IP header removed; puts the header back when declined.
bool offer(struct raw_pcb* pcb, struct pbuf* p, u16_t hlen)
{
    // Nothing has been changed when the removal fails, so the message can still go to the next
    // PCB.
    if (pbuf_remove_header(p, hlen)) {
        return false;
    }
    if (pcb->recv(pcb->recv_arg, pcb, p, ip_current_src_addr()) != 0) {
        return true; // the callee owns p
    }
    // Later PCBs, and the stack after them, expect `p` to start at the IP header again.
    pbuf_add_header_force(p, hlen);
    return false;
}

// Moves the PCB that took a message to the front of the list. It is looked up anew: the receive
// callback may have removed PCBs (its own, when its flow closed) while it ran.
void moveToHead(const struct raw_pcb* pcb)
{
    struct raw_pcb* prev = NULL;
    for (struct raw_pcb* at = raw_pcbs; at != NULL; prev = at, at = at->next) {
        if (at == pcb) {
            // With no predecessor the PCB is already first and nothing moves.
            if (prev != NULL) {
                prev->next = at->next;
                at->next = raw_pcbs;
                raw_pcbs = at;
            }
            return;
        }
    }
}

} // namespace

// Returns EATEN when a callback took `p`, which the caller must then leave alone. DELIVERED means
// a first-pass PCB matched but none took it, and NONE that no PCB claimed it; in both cases `p`
// stays with the caller.
raw_input_state_t raw_input(struct pbuf* p, struct netif* inp)
{
    if (ip_current_header_proto() != IP_PROTO_ICMP || p->len < 4) {
        return RAW_INPUT_NONE;
    }
    const u16_t hlen = ip_current_header_tot_len();
    // Every ICMP message has an 8-byte header (RFC 792); a shorter one carries no identifier.
    if (p->tot_len < hlen + ICMP_HLEN) {
        return RAW_INPUT_NONE;
    }
    // Copied out because the identifier may lie in a later pbuf of the chain. It stays in network
    // order, like pcb->icmp_id, so the two compare directly.
    u16_t icmp_id = 0;
    pbuf_copy_partial(p, &icmp_id, sizeof(icmp_id), (u16_t)(hlen + ICMP_ECHO_ID_OFFSET));
    const bool broadcast = !ip_current_is_v6() && ip4_addr_isbroadcast(ip4_current_dest_addr(), ip_current_netif());

    bool matched = false;
    for (struct raw_pcb* pcb = raw_pcbs; pcb != NULL; pcb = pcb->next) {
        if ((pcb->bind_flags & RAW_BIND_BY_NAME) || pcb->protocol != IP_PROTO_ICMP) {
            continue;
        }
        // A PCB that takes all ICMP skips the identifier, interface and local address tests, but
        // the connected test below still applies to it.
        if (!(pcb->bind_flags & RAW_BIND_ALL_ICMP)) {
            if (pcb->icmp_id != icmp_id ||
                (pcb->netif_idx != NETIF_NO_INDEX && pcb->netif_idx != netif_get_index(inp)) ||
                !localMatch(pcb, broadcast)) {
                continue;
            }
        }
        if ((pcb->flags & RAW_FLAGS_CONNECTED) && !ip_addr_cmp(&pcb->remote_ip, ip_current_src_addr())) {
            continue;
        }
        // Set even when the PCB has no callback or declines: a matching PCB is enough to keep the
        // message from the listeners bound by name.
        matched = true;
        if (pcb->recv == NULL) {
            continue;
        }
        // Done before the callback runs, so that it can read the destination from the PCB.
        if (pcb->bind_flags & RAW_BIND_ALL_ICMP) {
            ip_addr_copy(pcb->local_ip, *ip_current_dest_addr());
        }
        // Once the message is taken the PCB may be gone, so the loop must not read pcb->next. A
        // callback that declines must leave its PCB in place, because the walk goes on from it.
        if (offer(pcb, p, hlen)) {
            moveToHead(pcb);
            return RAW_INPUT_EATEN;
        }
    }
    if (matched) {
        return RAW_INPUT_DELIVERED;
    }
    for (struct raw_pcb* pcb = raw_pcbs; pcb != NULL; pcb = pcb->next) {
        if (pcb->protocol == IP_PROTO_ICMP && (pcb->bind_flags & RAW_BIND_BY_NAME) && pcb->recv != NULL &&
            netif_name_match(inp, pcb->ifname)) {
            // The listener learns where this message was going.
            ip_addr_copy(pcb->remote_ip, *ip_current_dest_addr());
            if (offer(pcb, p, hlen)) {
                return RAW_INPUT_EATEN;
            }
        }
    }
    return RAW_INPUT_NONE;
}

err_t raw_bind(struct raw_pcb* pcb, const ip_addr_t* ipaddr)
{
    if (pcb == NULL || ipaddr == NULL) {
        return ERR_VAL;
    }
    ip_addr_set_ipaddr(&pcb->local_ip, ipaddr);
    return ERR_OK;
}

void raw_bind_netif(struct raw_pcb* pcb, const struct netif* netif)
{
    if (pcb != NULL) {
        pcb->netif_idx = netif != NULL ? netif_get_index(netif) : NETIF_NO_INDEX;
    }
}

// Keeps at most three characters of the name. A name of exactly three fills the array with no
// terminating zero, so readers of `ifname` must bound their comparison.
err_t raw_bind_to_netif(struct raw_pcb* pcb, const char* ifname)
{
    if (pcb == NULL || ifname == NULL) {
        return ERR_VAL;
    }
    pcb->bind_flags = (u8_t)(pcb->bind_flags | RAW_BIND_BY_NAME);
    std::memset(pcb->ifname, 0, sizeof(pcb->ifname));
    for (size_t i = 0; i < sizeof(pcb->ifname) && ifname[i] != 0; i++) {
        pcb->ifname[i] = ifname[i];
    }
    return ERR_OK;
}

err_t raw_bind_netif_mode(struct raw_pcb* pcb, const struct netif* netif, u8_t mode, u16_t icmp_id)
{
    if (pcb == NULL || netif == NULL) {
        return ERR_VAL;
    }
    pcb->netif_idx = netif_get_index(netif);
    pcb->icmp_id = icmp_id;
    // Mode 1 adds the catch-all flag; other values leave the flag as it was rather than clearing
    // it.
    if (mode == 1) {
        pcb->bind_flags = (u8_t)(pcb->bind_flags | RAW_BIND_ALL_ICMP);
    }
    return ERR_OK;
}

err_t raw_connect(struct raw_pcb* pcb, const ip_addr_t* ipaddr)
{
    if (pcb == NULL || ipaddr == NULL) {
        return ERR_VAL;
    }
    ip_addr_set_ipaddr(&pcb->remote_ip, ipaddr);
    pcb->flags = (u8_t)(pcb->flags | RAW_FLAGS_CONNECTED);
    return ERR_OK;
}

// Resets the remote address to the wildcard of its type, and also drops the interface binding,
// which raw_connect never set.
void raw_disconnect(struct raw_pcb* pcb)
{
    if (pcb == NULL) {
        return;
    }
    if (IP_IS_ANY_TYPE_VAL(pcb->local_ip)) {
        ip_addr_copy(pcb->remote_ip, *IP_ANY_TYPE);
    } else {
        ip_addr_set_any(IP_IS_V6_VAL(pcb->remote_ip), &pcb->remote_ip);
    }
    pcb->netif_idx = NETIF_NO_INDEX;
    pcb->flags = (u8_t)(pcb->flags & ~RAW_FLAGS_CONNECTED);
}

void raw_recv(struct raw_pcb* pcb, raw_recv_fn recv, void* recv_arg)
{
    if (pcb != NULL) {
        pcb->recv = recv;
        pcb->recv_arg = recv_arg;
    }
}

err_t raw_sendto(struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* ipaddr)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (pcb == NULL || ipaddr == NULL || p == NULL || !IP_ADDR_PCB_VERSION_MATCH(pcb, ipaddr)) {
        return ERR_VAL;
    }
    // An interface tied to the PCB wins over routing; the route is looked up only without one.
    struct netif* netif =
        pcb->netif_idx != NETIF_NO_INDEX ? netif_get_by_index(pcb->netif_idx) : ip_route(&pcb->local_ip, ipaddr);
    if (netif == NULL) {
        return ERR_RTE;
    }
    const ip_addr_t* src_ip = NULL;
    // A wildcard or multicast address cannot serve as a source, so the interface supplies one that
    // suits the destination.
    if (ip_addr_isany(&pcb->local_ip) || ip_addr_ismulticast(&pcb->local_ip)) {
        src_ip = ip_netif_get_local_ip(netif, ipaddr);
        if (src_ip == NULL) {
            return ERR_RTE;
        }
    } else {
        src_ip = &pcb->local_ip; // need not be the interface's: replies leave from the original destination
    }
    return raw_sendto_if_src(pcb, p, ipaddr, netif, src_ip);
}

err_t raw_sendto_if_src(struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, struct netif* netif,
                        const ip_addr_t* src_ip)
{
    if (pcb == NULL || dst_ip == NULL || netif == NULL || src_ip == NULL || p == NULL ||
        !IP_ADDR_PCB_VERSION_MATCH(pcb, src_ip) || !IP_ADDR_PCB_VERSION_MATCH(pcb, dst_ip)) {
        return ERR_VAL;
    }
    // With a header included the message does not start at p->payload; it is sent as it is.
    if (!(pcb->flags & RAW_FLAGS_HDRINCL) && p->len >= ICMP_HLEN) {
        u16_t current_id = 0;
        std::memcpy(&current_id, (u8_t*)p->payload + ICMP_ECHO_ID_OFFSET, sizeof(current_id));
        // The message is rewritten in the caller's buffer, and only when the identifier differs,
        // which spares the checksum pass otherwise.
        if (current_id != pcb->icmp_id) {
            auto* icmphdr = (struct icmp_echo_hdr*)p->payload;
            icmphdr->id = pcb->icmp_id;
            // The sum covers the checksum field itself, so the field has to be zero first.
            icmphdr->chksum = 0;
            icmphdr->chksum = inet_chksum_pbuf(p);
        }
    }
    const u16_t header_size = IP_IS_V6(dst_ip) ? IP6_HLEN : IP_HLEN;
    // The total must fit a 16-bit length: over IPv4 a message of 65515 bytes passes (65535 with
    // the header), one of 65516 does not.
    if ((u32_t)p->tot_len + header_size > 0xFFFF) {
        return ERR_MEM;
    }
    struct pbuf* q = p;
    // Tries whether the header fits in front of the payload. If not, an empty pbuf with header
    // room is chained ahead of `p`.
    if (pbuf_add_header(p, header_size)) {
        q = pbuf_alloc(PBUF_IP, 0, PBUF_RAM);
        if (q == NULL) {
            return ERR_MEM;
        }
        if (p->tot_len != 0) {
            pbuf_chain(q, p);
        }
    } else {
        pbuf_remove_header(p, header_size); // room checked; the IP layer adds the header
    }
    if (IP_IS_V6(dst_ip) && pcb->chksum_reqd) {
        u16_t chksum = ip6_chksum_pseudo(p, pcb->protocol, p->tot_len, ip_2_ip6(src_ip), ip_2_ip6(dst_ip));
        if ((u32_t)pcb->chksum_offset + 2 <= p->len) {
            std::memcpy((u8_t*)p->payload + pcb->chksum_offset, &chksum, sizeof(u16_t));
        }
    }
    err_t err = ip_output_if(q, src_ip, dst_ip, pcb->ttl, pcb->tos, pcb->protocol, netif);
    // pbuf_chain took its own reference to `p`, so freeing `q` releases only that one and the
    // caller still owns `p`.
    if (q != p) {
        pbuf_free(q);
    }
    return err;
}

// Sends to whatever remote_ip holds: the address given to raw_connect or, for a listener bound by
// name, the destination of the last message offered to it.
err_t raw_send(struct raw_pcb* pcb, struct pbuf* p)
{
    if (pcb == NULL) {
        return ERR_VAL;
    }
    return raw_sendto(pcb, p, &pcb->remote_ip);
}

// `pcb` must be a live PCB from raw_new: it is freed and the count lowered whether or not the walk
// finds it.
void raw_remove(struct raw_pcb* pcb)
{
    if (pcb == NULL) {
        return;
    }
    if (raw_pcbs == pcb) {
        raw_pcbs = raw_pcbs->next;
    } else {
        for (struct raw_pcb* p = raw_pcbs; p != NULL; p = p->next) {
            if (p->next == pcb) {
                p->next = pcb->next;
                break;
            }
        }
    }
    memp_free(MEMP_RAW_PCB, pcb);
    g_raw_pcb_count--;
}

struct raw_pcb* raw_new(u8_t proto)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (g_raw_pcb_count >= RAW_MAX_PCBS) {
        return NULL;
    }
    auto* pcb = (struct raw_pcb*)memp_malloc(MEMP_RAW_PCB);
    if (pcb == NULL) {
        return NULL;
    }
    // Zeroing leaves `recv` NULL and the identifier 0, so the PCB can match but receives nothing
    // until raw_recv sets a callback.
    std::memset(pcb, 0, sizeof(struct raw_pcb));
    pcb->protocol = proto;
    pcb->ttl = RAW_TTL;
    pcb->next = raw_pcbs;
    raw_pcbs = pcb;
    g_raw_pcb_count++;
    return pcb;
}

struct raw_pcb* raw_new_ip_type(u8_t type, u8_t proto)
{
    struct raw_pcb* pcb = raw_new(proto);
    if (pcb != NULL) {
        IP_SET_TYPE_VAL(pcb->local_ip, type);
        IP_SET_TYPE_VAL(pcb->remote_ip, type);
    }
    return pcb;
}

u32_t raw_pcb_count(void)
{
    return g_raw_pcb_count;
}

// Moves PCBs bound to exactly the old address over to the new one. Wildcard PCBs are unaffected,
// since a wildcard on either side returns early.
void raw_netif_ip_addr_changed(const ip_addr_t* old_addr, const ip_addr_t* new_addr)
{
    if (old_addr == NULL || ip_addr_isany(old_addr) || new_addr == NULL || ip_addr_isany(new_addr)) {
        return;
    }
    for (struct raw_pcb* rpcb = raw_pcbs; rpcb != NULL; rpcb = rpcb->next) {
        if (ip_addr_cmp(&rpcb->local_ip, old_addr)) {
            ip_addr_copy(rpcb->local_ip, *new_addr);
        }
    }
}
