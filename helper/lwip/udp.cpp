// UDP (RFC 768) and UDP-Lite (RFC 3828) PCBs: input demultiplexing, binding, connecting and
// output. Demultiplexing order: exact match in lwIP's list order, then the connection hash (one
// PCB per client endpoint, whatever the destination), then an unconnected local match, then the
// listener bound by interface name, which terminates datagrams for any destination. The list is
// never walked per datagram or per bind: udp_index.cpp keeps indexes beside it.

// uthash's default out-of-memory handler ends the process; the connection hash instead refuses
// the new entry and udp_connect reports ERR_MEM.
#define HASH_NONFATAL_OOM 1
// uthash invokes this inside HASH_ADD when an allocation fails. The macro yields no result, so the
// flag is how hashAdd learns of the failure.
#define uthash_nonfatal_oom(obj) (udp_hash_oom_flag = 1)
static int udp_hash_oom_flag = 0;

#include "lwip/udp.h"

#include "lwip/icmp.h"
#include "lwip/icmp6.h"
#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/memp.h"
#include "lwip/priv/udp_index.h"
#include "lwip/stats.h"

struct udp_pcb* udp_pcbs = NULL;

namespace {

// NULL while the hash is empty, which udp_input uses to skip the lookup.
struct udp_pcb* g_udp_conn_hash = NULL;
// The port tried last; newPort steps past it before testing.
u16_t g_udp_port = UDP_LOCAL_PORT_RANGE_START;
u32_t g_udp_pcb_count = 0;

// Builds the lookup key from a client endpoint, with the port in host byte order. Both hashAdd and
// udp_input must build keys here, or the lookups would miss.
void makeKey(struct udp_conn_key* key, const ip_addr_t* addr, u16_t port)
{
    // uthash hashes and compares raw bytes, so padding and the part of the address field that IPv4
    // leaves unused must be zero.
    std::memset(key, 0, sizeof(*key));
    key->remote_port = port;
    if (IP_IS_V6_VAL(*addr)) {
        std::memcpy(key->remote_ip, &ip_2_ip6(addr)->addr, 16);
    } else {
        std::memcpy(key->remote_ip, &ip_2_ip4(addr)->addr, 4);
    }
    // The type keeps an IPv4 address apart from an IPv6 one whose bytes are the same.
    key->type = IP_GET_TYPE(addr);
}

void hashRemove(struct udp_pcb* pcb)
{
    // A PCB that hashAdd left out as a duplicate is not in the table, and deleting it would damage
    // the table; in_hash tells the two cases apart.
    if (pcb->in_hash) {
        HASH_DELETE(hh, g_udp_conn_hash, pcb);
        pcb->in_hash = 0;
    }
}

// Returns false when the hash could not grow (the PCB then stays out of it).
bool hashAdd(struct udp_pcb* pcb)
{
    // This overwrites the key stored in the PCB, so the PCB must be out of the hash by now;
    // udp_connect calls hashRemove first.
    makeKey(&pcb->hash_key, &pcb->remote_ip, pcb->remote_port);
    struct udp_pcb* existing = NULL;
    HASH_FIND(hh, g_udp_conn_hash, &pcb->hash_key, sizeof(struct udp_conn_key), existing);
    if (existing != NULL) {
        return true; // the first PCB of a client endpoint keeps it
    }
    udp_hash_oom_flag = 0;
    HASH_ADD(hh, g_udp_conn_hash, hash_key, sizeof(struct udp_conn_key), pcb);
    if (udp_hash_oom_flag) {
        udp_hash_oom_flag = 0;
        return false;
    }
    pcb->in_hash = 1;
    return true;
}

// Hands out ports in rotation from the dynamic range. Returns 0 when the whole range is taken,
// which udp_bind turns into ERR_USE.
u16_t newPort()
{
    u16_t n = 0;
again:
    // The test sees the value before the increment, so the end port itself is still handed out and
    // the step after it goes back to the start.
    if (g_udp_port++ == UDP_LOCAL_PORT_RANGE_END) {
        g_udp_port = UDP_LOCAL_PORT_RANGE_START;
    }
    if (udp_index_port_used(g_udp_port)) {
        // Gives up after one full round: in a range of 4 ports the difference is 3, and the fourth
        // used port makes n = 4 and ends the search.
        if (++n > (UDP_LOCAL_PORT_RANGE_END - UDP_LOCAL_PORT_RANGE_START)) {
            return 0;
        }
        goto again;
    }
    return g_udp_port;
}

// Tells whether the current datagram is for the interface's own address. An IPv4 broadcast does
// not equal that address, so it counts as not addressed to the stack.
bool addressedToStack(struct netif* inp)
{
    if (ip_current_is_v6()) {
        return netif_get_ip6_addr_match(inp, ip6_current_dest_addr()) >= 0;
    }
    return ip4_addr_cmp(ip4_current_dest_addr(), netif_ip4_addr(inp));
}

} // namespace

void udp_init(void)
{
    // The OR can only raise the value, so the random starting point never lies below the range.
    g_udp_port = (u16_t)(LWIP_RAND() | UDP_LOCAL_PORT_RANGE_START);
}

u32_t udp_pcb_count(void)
{
    return g_udp_pcb_count;
}

// Takes over p: it is freed on every drop path and otherwise passed to the receive callback, which
// then has to free it.
void udp_input(struct pbuf* p, struct netif* inp)
{
    // Checks the first pbuf alone, not the chain's total, because the header is read straight from
    // its payload.
    if (p->len < UDP_HLEN) {
        LWIP_STATS_DROP(udp, lenerr);
        pbuf_free(p);
        return;
    }
    const auto* udphdr = (const struct udp_hdr*)p->payload;
    const bool broadcast = !ip_current_is_v6() && ip4_addr_isbroadcast(ip4_current_dest_addr(), ip_current_netif());
    const u16_t src = lwip_ntohs(udphdr->src);
    const u16_t dest = lwip_ntohs(udphdr->dest);
    if (dest == 0) {
        // Port 0 is reserved (RFC 768): nothing can be bound to it, nothing is delivered.
        LWIP_STATS_DROP(udp, proterr);
        pbuf_free(p);
        return;
    }

    // Hashed PCBs are found through the hash. The by-name listener is reached only below, where
    // its remote fields are set to this datagram's destination before delivery; a match in the
    // demultiplexing would hand it the datagram with the previous datagram's destination.
    const struct udp_demux demux = udp_index_demux(inp, broadcast, src, dest);
    struct udp_pcb* pcb = demux.exact;
    if (pcb == NULL && g_udp_conn_hash != NULL) {
        struct udp_conn_key key;
        // The key holds the source only, so one client socket reaches the same PCB whichever
        // destination it sends to.
        makeKey(&key, ip_current_src_addr(), src);
        HASH_FIND(hh, g_udp_conn_hash, &key, sizeof(key), pcb);
    }
    if (pcb == NULL) {
        pcb = demux.unconnected;
    }
    // A datagram for the interface's own address never goes to the by-name listener; without a PCB
    // it is answered with a port unreachable message below.
    if (pcb == NULL && !addressedToStack(inp)) {
        pcb = udp_index_name_listener(inp);
        if (pcb != NULL) {
            // The listener learns where this datagram was going.
            ip_addr_copy(pcb->remote_ip, *ip_current_dest_addr());
            pcb->remote_port = dest;
        }
    }
    if (pcb == NULL) {
        // Broadcast and multicast get no ICMP error, as one datagram could otherwise draw replies
        // from many hosts.
        if (addressedToStack(inp) && !broadcast && !ip_addr_ismulticast(ip_current_dest_addr())) {
            // ICMP errors quote the offending packet from its IP header on, so the payload pointer
            // moves back over that header first.
            pbuf_header_force(p, (s16_t)ip_current_header_tot_len());
            if (ip_current_is_v6()) {
                icmp6_dest_unreach(p, ICMP6_DUR_PORT);
            } else {
                icmp_dest_unreach(p, ICMP_DUR_PORT);
            }
        }
        LWIP_STATS_DROP(udp, rterr);
        pbuf_free(p);
        return;
    }
    // The header comes off before delivery, so the callback sees user data alone. A PCB with no
    // callback set drops the datagram.
    if (pbuf_remove_header(p, UDP_HLEN) || pcb->recv == NULL) {
        LWIP_STATS_DROP(udp, rterr);
        pbuf_free(p);
        return;
    }
    // The checksum is not verified (configuration). A hashed PCB learns the destination.
    if (pcb->bind_flags & UDP_BIND_HASHED) {
        // The source is already known here, since it matched the PCB's remote end in the hash; the
        // address arguments carry the destination instead.
        pcb->recv(pcb->recv_arg, pcb, p, ip_current_dest_addr(), dest);
    } else {
        // For the by-name listener, these arguments give the source while the PCB's remote fields
        // hold the destination. The callback must read those before the next datagram overwrites
        // them.
        pcb->recv(pcb->recv_arg, pcb, p, ip_current_src_addr(), src);
    }
}

err_t udp_send(struct udp_pcb* pcb, struct pbuf* p)
{
    if (pcb == NULL || p == NULL || IP_IS_ANY_TYPE_VAL(pcb->remote_ip)) {
        return ERR_VAL;
    }
    return udp_sendto(pcb, p, &pcb->remote_ip, pcb->remote_port);
}

err_t udp_sendto(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port)
{
    if (pcb == NULL || dst_ip == NULL || p == NULL || !IP_ADDR_PCB_VERSION_MATCH(pcb, dst_ip)) {
        return ERR_VAL;
    }
    struct netif* netif = NULL;
    // A PCB tied to an interface skips the route lookup, so its traffic leaves there whatever the
    // routes say.
    if (pcb->netif_idx != NETIF_NO_INDEX) {
        netif = netif_get_by_index(pcb->netif_idx);
    } else {
        netif = ip_route(&pcb->local_ip, dst_ip);
    }
    if (netif == NULL) {
        return ERR_RTE;
    }
    return udp_sendto_if(pcb, p, dst_ip, dst_port, netif);
}

// Chooses the source address for the given interface, then leaves the header and the output to
// udp_sendto_if_src.
err_t udp_sendto_if(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port, struct netif* netif)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (pcb == NULL || dst_ip == NULL || p == NULL || netif == NULL || !IP_ADDR_PCB_VERSION_MATCH(pcb, dst_ip)) {
        return ERR_VAL;
    }
    const ip_addr_t* src_ip = NULL;
    if (IP_IS_V6(dst_ip)) {
        // A wildcard or multicast address cannot serve as a source, so one is picked from the
        // interface.
        if (ip6_addr_isany(ip_2_ip6(&pcb->local_ip)) || ip6_addr_ismulticast(ip_2_ip6(&pcb->local_ip))) {
            src_ip = ip6_select_source_address(netif, ip_2_ip6(dst_ip));
            if (src_ip == NULL) {
                return ERR_RTE;
            }
        } else {
            // A specific local address must belong to the outgoing interface; otherwise the send
            // fails rather than leaving with a source foreign to it.
            if (netif_get_ip6_addr_match(netif, ip_2_ip6(&pcb->local_ip)) < 0) {
                return ERR_RTE;
            }
            src_ip = &pcb->local_ip;
        }
    } else {
        if (ip4_addr_isany(ip_2_ip4(&pcb->local_ip)) || ip4_addr_ismulticast(ip_2_ip4(&pcb->local_ip))) {
            src_ip = netif_ip_addr4(netif);
        } else if (pcb->bind_flags & UDP_BIND_ANY_SOURCE) {
            src_ip = &pcb->local_ip; // the gateway answers from the address the client sent to
        } else {
            if (!ip4_addr_cmp(ip_2_ip4(&pcb->local_ip), netif_ip4_addr(netif))) {
                return ERR_RTE;
            }
            src_ip = &pcb->local_ip;
        }
    }
    return udp_sendto_if_src(pcb, p, dst_ip, dst_port, netif, src_ip);
}

// Adds the UDP header and sends with the source exactly as given, without checking that it belongs
// to netif. The caller keeps its reference to p.
err_t udp_sendto_if_src(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port,
                        struct netif* netif, const ip_addr_t* src_ip)
{
    if (pcb == NULL || dst_ip == NULL || p == NULL || netif == NULL || src_ip == NULL ||
        !IP_ADDR_PCB_VERSION_MATCH(pcb, src_ip) || !IP_ADDR_PCB_VERSION_MATCH(pcb, dst_ip)) {
        return ERR_VAL;
    }
    // An unbound PCB gets a dynamic port on its first send, so that replies can find it.
    if (pcb->local_port == 0) {
        err_t err = udp_bind(pcb, &pcb->local_ip, 0);
        if (err != ERR_OK) {
            return err;
        }
    }
    // The length field has 16 bits: 65527 bytes of data plus the 8-byte header give 65535 and
    // pass, one byte more is refused.
    if ((u32_t)p->tot_len + UDP_HLEN > 0xFFFF) {
        return ERR_MEM;
    }
    struct pbuf* q = p;
    // Nonzero means there is no room in front of the data; the header then gets its own pbuf with
    // p chained behind it. An empty p is not chained, and q alone is the datagram.
    if (pbuf_add_header(p, UDP_HLEN)) {
        q = pbuf_alloc(PBUF_IP, UDP_HLEN, PBUF_RAM);
        if (q == NULL) {
            return ERR_MEM;
        }
        if (p->tot_len != 0) {
            pbuf_chain(q, p);
        }
    }
    auto* udphdr = (struct udp_hdr*)q->payload;
    udphdr->src = lwip_htons(pcb->local_port);
    udphdr->dest = lwip_htons(dst_port);
    // The checksum field is part of the summed bytes and must be zero while the sum is taken.
    udphdr->chksum = 0x0000;
    u8_t ip_proto = IP_PROTO_UDP;
    if (pcb->flags & UDP_FLAGS_UDPLITE) {
        u16_t chklen = pcb->chksum_len_tx;
        u16_t chklen_hdr = chklen;
        // In UDP-Lite the length field carries the checksum coverage, and 0 means everything. With
        // a 108-byte datagram, a setting of 20 covers 20 bytes and writes 20; settings of 4 (less
        // than the header) or 200 cover all 108 and write 0.
        if (chklen < 8 || chklen > q->tot_len) {
            chklen = q->tot_len; // the whole datagram is covered
            chklen_hdr = 0;
        }
        udphdr->len = lwip_htons(chklen_hdr);
        u16_t sum = ip_chksum_pseudo_partial(q, IP_PROTO_UDPLITE, q->tot_len, chklen, src_ip, dst_ip);
        // A zero on the wire would mean "no checksum"; 0xffff is the same value in one's
        // complement arithmetic.
        udphdr->chksum = sum == 0x0000 ? 0xffff : sum;
        ip_proto = IP_PROTO_UDPLITE;
    } else {
        udphdr->len = lwip_htons(q->tot_len);
        // The no-checksum flag counts for IPv4 only, since IPv6 needs the UDP checksum.
        if (IP_IS_V6(dst_ip) || !(pcb->flags & UDP_FLAGS_NOCHKSUM)) {
            u16_t sum = ip_chksum_pseudo(q, IP_PROTO_UDP, q->tot_len, src_ip, dst_ip);
            udphdr->chksum = sum == 0x0000 ? 0xffff : sum;
        }
    }
    err_t err = ip_output_if_src(q, src_ip, dst_ip, pcb->ttl, pcb->tos, ip_proto, netif);
    if (q != p) {
        // pbuf_chain took its own reference to p, so freeing the header pbuf releases that one and
        // leaves the caller's in place.
        pbuf_free(q);
    }
    return err;
}

// Binds, or rebinds, to a local address and port. A NULL address means the IPv4 wildcard and port
// 0 asks for a dynamic port, which needs no conflict check because newPort returns unused ones.
err_t udp_bind(struct udp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (ipaddr == NULL) {
        ipaddr = IP4_ADDR_ANY;
    }
    if (pcb == NULL) {
        return ERR_VAL;
    }
    const ip_addr_t addr = *ipaddr; // `ipaddr` may point into the PCB itself
    if (port == 0) {
        port = newPort();
        if (port == 0) {
            return ERR_USE;
        }
    } else if (udp_index_bind_conflicts(pcb, &addr, port)) {
        return ERR_USE;
    }
    // A PCB already on the list is filed under its old address and port, so the change goes
    // through the index instead of being written to the fields here.
    if (pcb->in_list) {
        return udp_index_move(pcb, &addr, port);
    }
    const ip_addr_t oldAddr = pcb->local_ip;
    const u16_t oldPort = pcb->local_port;
    // The new values are set before linking, because the index files the PCB by them; if linking
    // fails, the old ones come back.
    ip_addr_copy(pcb->local_ip, addr);
    pcb->local_port = port;
    const err_t err = udp_index_link(pcb);
    if (err != ERR_OK) {
        ip_addr_copy(pcb->local_ip, oldAddr);
        pcb->local_port = oldPort;
    }
    return err;
}

void udp_bind_netif(struct udp_pcb* pcb, const struct netif* netif)
{
    if (pcb != NULL) {
        pcb->netif_idx = netif != NULL ? netif_get_index(netif) : NETIF_NO_INDEX;
    }
}

// Makes the PCB a listener for an interface name, with no local address or port. It refuses a PCB
// that is already linked.
err_t udp_bind_to_netif(struct udp_pcb* pcb, const char* ifname)
{
    if (pcb == NULL || ifname == NULL) {
        return ERR_VAL;
    }
    if (pcb->in_list) {
        return ERR_USE;
    }
    ip_addr_set_zero_ip4(&pcb->local_ip);
    pcb->local_port = 0;
    pcb->bind_flags = UDP_BIND_BY_NAME | UDP_BIND_ANY_SOURCE;
    std::memset(pcb->ifname, 0, sizeof(pcb->ifname));
    // The field was zeroed first. A name that fills it has no terminating zero, so reads of it
    // must be bounded by its size.
    for (size_t i = 0; i < sizeof(pcb->ifname) && ifname[i] != 0; i++) {
        pcb->ifname[i] = ifname[i];
    }
    const err_t err = udp_index_link(pcb);
    if (err != ERR_OK) {
        pcb->bind_flags = 0;
    }
    return err;
}

// Ties the PCB to an interface and lets it send from a foreign IPv4 source. Mode 1 also marks it
// as hashed; this has to precede udp_connect, which enters the PCB in the hash only if the flag is
// set.
err_t udp_bind_netif_mode(struct udp_pcb* pcb, const struct netif* netif, u8_t mode)
{
    if (pcb == NULL || netif == NULL) {
        return ERR_VAL;
    }
    pcb->netif_idx = netif_get_index(netif);
    pcb->bind_flags = (u8_t)(pcb->bind_flags | UDP_BIND_ANY_SOURCE);
    if (mode == 1) {
        pcb->bind_flags = (u8_t)(pcb->bind_flags | UDP_BIND_HASHED);
        udp_index_refile(pcb); // hashed PCBs leave the demultiplexing indexes
    }
    return ERR_OK;
}

// Sets the remote end, binding to a dynamic port first if needed. Calling it again on a connected
// PCB moves it to the new remote end.
err_t udp_connect(struct udp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port)
{
    if (pcb == NULL || ipaddr == NULL) {
        return ERR_VAL;
    }
    if (pcb->local_port == 0) {
        err_t err = udp_bind(pcb, &pcb->local_ip, 0);
        if (err != ERR_OK) {
            return err;
        }
    }
    hashRemove(pcb); // its key is about to change
    ip_addr_set_ipaddr(&pcb->remote_ip, ipaddr);
    pcb->remote_port = port;
    pcb->flags |= UDP_FLAGS_CONNECTED;
    if ((pcb->bind_flags & UDP_BIND_HASHED) && !hashAdd(pcb)) {
        return ERR_MEM;
    }
    // Linking files the PCB by its current fields, so the refile below is needed just for one that
    // was linked earlier.
    if (!pcb->in_list) {
        return udp_index_link(pcb);
    }
    udp_index_refile(pcb); // now keyed by its remote end too
    return ERR_OK;
}

// Forgets the remote end and the interface but keeps the local binding and bind_flags, so a hashed
// PCB enters the hash again at its next udp_connect.
void udp_disconnect(struct udp_pcb* pcb)
{
    if (pcb == NULL) {
        return;
    }
    hashRemove(pcb);
    // A dual-stack PCB gets the any-type wildcard back, so it can still talk to both families;
    // others get the wildcard of their own family.
    if (IP_IS_ANY_TYPE_VAL(pcb->local_ip)) {
        ip_addr_copy(pcb->remote_ip, *IP_ANY_TYPE);
    } else {
        ip_addr_set_any(IP_IS_V6_VAL(pcb->remote_ip), &pcb->remote_ip);
    }
    pcb->remote_port = 0;
    pcb->netif_idx = NETIF_NO_INDEX;
    udp_clear_flags(pcb, UDP_FLAGS_CONNECTED);
    // Comes last, because the index files the PCB by the fields reset above.
    udp_index_refile(pcb);
}

void udp_recv(struct udp_pcb* pcb, udp_recv_fn recv, void* recv_arg)
{
    if (pcb != NULL) {
        pcb->recv = recv;
        pcb->recv_arg = recv_arg;
    }
}

void udp_remove(struct udp_pcb* pcb)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (pcb == NULL) {
        return;
    }
    // The index and the hash both hold pointers to the PCB, so it must leave them before its
    // memory goes back to the pool.
    udp_index_unlink(pcb);
    hashRemove(pcb);
    memp_free(MEMP_UDP_PCB, pcb);
    g_udp_pcb_count--;
}

// Returns NULL at the PCB limit or when the pool is empty. The new PCB is not linked and gets no
// datagrams until it is bound or connected.
struct udp_pcb* udp_new(void)
{
    if (g_udp_pcb_count >= UDP_MAX_PCBS) {
        return NULL;
    }
    auto* pcb = (struct udp_pcb*)memp_malloc(MEMP_UDP_PCB);
    if (pcb == NULL) {
        return NULL;
    }
    // Pool memory can hold an earlier PCB's contents; zeroing makes in_list and in_hash start
    // false.
    std::memset(pcb, 0, sizeof(struct udp_pcb));
    pcb->ttl = UDP_TTL;
    g_udp_pcb_count++;
    return pcb;
}

struct udp_pcb* udp_new_ip_type(u8_t type)
{
    LWIP_ASSERT_CORE_LOCKED();
    struct udp_pcb* pcb = udp_new();
    if (pcb != NULL) {
        // Both ends get the type, as the send functions compare addresses with the PCB's IP
        // version.
        IP_SET_TYPE_VAL(pcb->local_ip, type);
        IP_SET_TYPE_VAL(pcb->remote_ip, type);
    }
    return pcb;
}

// Moves PCBs bound to the old interface address to the new one, keeping their ports.
// Wildcard-bound PCBs do not match and stay as they are.
void udp_netif_ip_addr_changed(const ip_addr_t* old_addr, const ip_addr_t* new_addr)
{
    if (old_addr == NULL || ip_addr_isany(old_addr) || new_addr == NULL || ip_addr_isany(new_addr)) {
        return;
    }
    for (struct udp_pcb* upcb = udp_pcbs; upcb != NULL; upcb = upcb->next) {
        if (ip_addr_cmp(&upcb->local_ip, old_addr) && udp_index_move(upcb, new_addr, upcb->local_port) != ERR_OK) {
            // No memory for the new bind group: the PCB follows the address all the same and
            // keeps its old registration until it is rebound or removed.
            ip_addr_copy(upcb->local_ip, *new_addr);
            udp_index_refile(upcb);
        }
    }
}
