// Binding TCP PCBs by address and port or by interface name, local port choice, listening and
// connecting.
#include <cstdlib>
#include <cstring>

#include "lwip/tcp_priv.h"

// Moves a CLOSED PCB between the global lists that input and closing also walk. Binding checks for
// collisions and puts it on tcp_bound_pcbs with its state still CLOSED. Listening replaces it with
// a smaller PCB on tcp_listen_pcbs, while connecting picks a route, source address and port,
// queues a SYN and moves it to the active list. tcp_init has to run first, as it sets the pool
// element sizes. tcp_port holds the last local port tried and is shared by binds and connects that
// leave the choice to the stack.
static uint16_t tcp_port = TCP_LOCAL_PORT_RANGE_START;

void tcp_init(void)
{
    memp_set_element_size(MEMP_TCP_PCB, sizeof(struct tcp_pcb));
    memp_set_element_size(MEMP_TCP_PCB_LISTEN, sizeof(struct tcp_pcb_listen));
    memp_set_element_size(MEMP_TCP_SEG, sizeof(struct tcp_seg));
    // OR-ing in the range start keeps the random value from falling below it.
    tcp_port = (uint16_t)((uint16_t)LWIP_RAND() | TCP_LOCAL_PORT_RANGE_START);
    tcp_isn_reset_counter();
}

static bool tcp_port_in_use(struct tcp_pcb* list, uint16_t port)
{
    for (struct tcp_pcb* pcb = list; pcb != nullptr; pcb = pcb->next) {
        if (pcb->local_port == port) {
            return true;
        }
    }
    return false;
}

static bool tcp_any_list_uses_port(uint16_t port)
{
    // The cast works because both PCB types begin with the TCP_PCB_COMMON fields; nothing beyond
    // those may be read through it.
    return tcp_port_in_use(reinterpret_cast<struct tcp_pcb*>(tcp_listen_pcbs), port) ||
           tcp_port_in_use(tcp_bound_pcbs, port) || tcp_port_in_use(tcp_active_pcbs, port) ||
           tcp_port_in_use(tcp_tw_pcbs, port);
}

// Stricter than tcp_bind: a port held on any list is skipped, whatever its address, family or
// SO_REUSEADDR. Returns 0 when the search finds none, which callers report as ERR_BUF.
uint16_t tcp_new_port(void)
{
    const unsigned candidates = TCP_LOCAL_PORT_RANGE_END - TCP_LOCAL_PORT_RANGE_START + 1;
    for (unsigned n = 0; n < candidates; ++n) {
        // The range end is itself never handed out; reaching it restarts at the range start.
        if (++tcp_port == TCP_LOCAL_PORT_RANGE_END) {
            tcp_port = TCP_LOCAL_PORT_RANGE_START;
        }
        if (!tcp_any_list_uses_port(tcp_port)) {
            return tcp_port;
        }
    }
    return 0;
}

// True when `pcb` (already on a list) and a request for `ipaddr` on the same port collide.
static bool tcp_bind_conflicts(const struct tcp_pcb* pcb, const struct tcp_pcb* other, const ip_addr_t* ipaddr)
{
    if (IP_IS_V6(&other->local_ip) != IP_IS_V6(ipaddr)) {
        return false;
    }
    // Both sides must have set the option; one alone still collides.
    if ((pcb->so_options & SOF_REUSEADDR) && (other->so_options & SOF_REUSEADDR)) {
        return false;
    }
    return ip_addr_isany(&other->local_ip) || ip_addr_isany(ipaddr) || tcp_addr_eq(&other->local_ip, ipaddr);
}

err_t tcp_bind(struct tcp_pcb* pcb, const ip_addr_t* ipaddr, uint16_t port)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (ipaddr == nullptr) {
        ipaddr = IP4_ADDR_ANY;
    }
    if (pcb == nullptr || pcb->state != CLOSED) {
        return ERR_VAL;
    }
    if (port == 0) {
        port = tcp_new_port();
        if (port == 0) {
            return ERR_BUF;
        }
    } else {
        // With SO_REUSEADDR the TIME_WAIT list is left out (RFC 1122 4.2.2.13 style reuse).
        struct tcp_pcb* lists[] = {reinterpret_cast<struct tcp_pcb*>(tcp_listen_pcbs), tcp_bound_pcbs, tcp_active_pcbs,
                                   tcp_tw_pcbs};
        // tcp_tw_pcbs must stay last in the array, since a count of 3 is what drops it.
        const int nlists = (pcb->so_options & SOF_REUSEADDR) ? 3 : 4;
        for (int i = 0; i < nlists; ++i) {
            for (struct tcp_pcb* cpcb = lists[i]; cpcb != nullptr; cpcb = cpcb->next) {
                if (cpcb->local_port == port && tcp_bind_conflicts(pcb, cpcb, ipaddr)) {
                    return ERR_USE;
                }
            }
        }
    }
    // The PCB is first changed here, so every error return above leaves it as it was.
    pcb->bind_flags = 0;
    if (!ip_addr_isany(ipaddr)) {
        ip_addr_set(&pcb->local_ip, ipaddr);
    }
    pcb->local_port = port;
    tcp_reg(&tcp_bound_pcbs, pcb);
    return ERR_OK;
}

static bool tcp_name_conflicts(const struct tcp_pcb* pcb, const struct tcp_pcb* other, const char ifname[3])
{
    if (!(other->bind_flags & TCP_BIND_BY_NAME) || memcmp(other->ifname, ifname, 3) != 0) {
        return false;
    }
    const uint8_t mine = IP_GET_TYPE(&pcb->local_ip);
    const uint8_t theirs = IP_GET_TYPE(&other->local_ip);
    // A dual-family PCB overlaps both families, but an IPv4 and an IPv6 PCB may share one
    // interface name.
    return mine == IPADDR_TYPE_ANY || theirs == IPADDR_TYPE_ANY || mine == theirs;
}

err_t tcp_bind_to_netif(struct tcp_pcb* pcb, const char ifname[3])
{
    if (pcb == nullptr || ifname == nullptr || pcb->state != CLOSED) {
        return ERR_VAL;
    }
    for (struct tcp_pcb* list : {reinterpret_cast<struct tcp_pcb*>(tcp_listen_pcbs), tcp_bound_pcbs}) {
        for (struct tcp_pcb* cpcb = list; cpcb != nullptr; cpcb = cpcb->next) {
            if (tcp_name_conflicts(pcb, cpcb, ifname)) {
                return ERR_USE;
            }
        }
    }
    pcb->bind_flags = TCP_BIND_BY_NAME;
    // The address becomes the wildcard of its own family. The type must survive, because
    // tcp_find_listener matches it against the destination; a dual-family PCB is left alone, as
    // either wildcard would narrow it.
    switch (IP_GET_TYPE(&pcb->local_ip)) {
    case IPADDR_TYPE_V6:
        ip_addr_set(&pcb->local_ip, IP6_ADDR_ANY);
        break;
    case IPADDR_TYPE_ANY:
        break;
    default:
        ip_addr_set(&pcb->local_ip, IP4_ADDR_ANY);
        break;
    }
    // A name-bound listener takes every destination port. With port 0, only TCP_BIND_BY_NAME shows
    // later that the PCB is on the bound list.
    pcb->local_port = 0;
    memcpy(pcb->ifname, ifname, 3);
    tcp_reg(&tcp_bound_pcbs, pcb);
    return ERR_OK;
}

void tcp_bind_netif(struct tcp_pcb* pcb, const struct netif* netif)
{
    if (pcb != nullptr) {
        // Index 0 means no restriction to one interface.
        pcb->netif_idx = netif != nullptr ? netif_get_index(netif) : 0;
    }
}

struct tcp_pcb* tcp_listen_with_backlog(struct tcp_pcb* pcb, uint8_t backlog)
{
    LWIP_ASSERT_CORE_LOCKED();
    return tcp_listen_with_backlog_and_err(pcb, backlog, nullptr);
}

// On success `pcb` is freed and only the returned PCB may be used; on failure the result is NULL
// and `pcb` stays with the caller, unchanged.
struct tcp_pcb* tcp_listen_with_backlog_and_err(struct tcp_pcb* pcb, uint8_t backlog, err_t* err)
{
    (void)backlog;
    err_t res = ERR_OK;
    struct tcp_pcb_listen* lpcb = nullptr;
    if (pcb == nullptr || pcb->state != CLOSED) {
        res = ERR_CLSD;
        goto done;
    }
    // With SO_REUSEADDR on both, tcp_bind lets two PCBs take the same address and port, so the
    // clash has to be caught here.
    if ((pcb->so_options & SOF_REUSEADDR) && !(pcb->bind_flags & TCP_BIND_BY_NAME)) {
        // Two listeners on one address and port would make the demultiplexing ambiguous.
        for (struct tcp_pcb_listen* l = tcp_listen_pcbs; l != nullptr; l = l->next) {
            if (l->local_port == pcb->local_port && tcp_addr_eq(&l->local_ip, &pcb->local_ip)) {
                res = ERR_USE;
                goto done;
            }
        }
    }
    lpcb = static_cast<struct tcp_pcb_listen*>(memp_malloc(MEMP_TCP_PCB_LISTEN));
    if (lpcb == nullptr) {
        res = ERR_MEM;
        goto done;
    }
    memset(lpcb, 0, sizeof(*lpcb));
    lpcb->callback_arg = pcb->callback_arg;
    lpcb->bind_flags = pcb->bind_flags;
    lpcb->local_port = pcb->local_port;
    memcpy(lpcb->ifname, pcb->ifname, 3);
    lpcb->state = LISTEN;
    lpcb->prio = pcb->prio;
    lpcb->so_options = pcb->so_options;
    // An interface set by tcp_bind_netif is not carried over; call it again on the returned PCB.
    lpcb->netif_idx = 0;
    lpcb->ttl = pcb->ttl;
    lpcb->tos = pcb->tos;
    ip_addr_copy(lpcb->local_ip, pcb->local_ip);
    IP_SET_TYPE_VAL(lpcb->remote_ip, IP_GET_TYPE(&pcb->local_ip));
    // A PCB that was never bound is on no list, so there is nothing to unlink.
    if (pcb->local_port != 0 || (pcb->bind_flags & TCP_BIND_BY_NAME)) {
        tcp_rmv(&tcp_bound_pcbs, pcb);
    }
    tcp_free(pcb);
    // tcp_accept has to be called on the returned PCB to replace this default.
    lpcb->accept = tcp_accept_null;
    lpcb->next = tcp_listen_pcbs;
    tcp_listen_pcbs = lpcb;
done:
    if (err != nullptr) {
        *err = res;
    }
    return reinterpret_cast<struct tcp_pcb*>(lpcb);
}

err_t tcp_connect(struct tcp_pcb* pcb, const ip_addr_t* ipaddr, uint16_t port, tcp_connected_fn connected)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (pcb == nullptr || ipaddr == nullptr) {
        return ERR_VAL;
    }
    if (pcb->state != CLOSED) {
        return ERR_ISCONN;
    }
    if (pcb->bind_flags & TCP_BIND_BY_NAME) {
        // A name-bound PCB stands for every address of the interface: it cannot originate.
        return ERR_VAL;
    }
    ip_addr_set(&pcb->remote_ip, ipaddr);
    pcb->remote_port = port;
    struct netif* netif = tcp_route(pcb, &pcb->local_ip, &pcb->remote_ip);
    if (netif == nullptr) {
        return ERR_RTE;
    }
    if (ip_addr_isany(&pcb->local_ip)) {
        const ip_addr_t* local = ip_netif_get_local_ip(netif, ipaddr);
        if (local == nullptr) {
            return ERR_RTE;
        }
        ip_addr_copy(pcb->local_ip, *local);
    }
    // Remembers whether the PCB was on the bound list, since local_port may be filled in below.
    const uint16_t old_local_port = pcb->local_port;
    if (pcb->local_port == 0) {
        pcb->local_port = tcp_new_port();
        if (pcb->local_port == 0) {
            return ERR_BUF;
        }
    } else if (pcb->so_options & SOF_REUSEADDR) {
        for (struct tcp_pcb* list : {tcp_active_pcbs, tcp_tw_pcbs}) {
            for (struct tcp_pcb* cpcb = list; cpcb != nullptr; cpcb = cpcb->next) {
                if (cpcb->local_port == pcb->local_port && cpcb->remote_port == port &&
                    tcp_addr_eq(&cpcb->local_ip, &pcb->local_ip) && tcp_addr_eq(&cpcb->remote_ip, ipaddr)) {
                    return ERR_USE;
                }
            }
        }
    }
    const uint32_t iss = tcp_next_iss(pcb);
    pcb->rcv_nxt = 0;
    pcb->snd_nxt = iss;
    // One below the initial number, so nothing counts as acknowledged yet. The subtraction wraps
    // modulo 2^32, as sequence numbers do.
    pcb->lastack = iss - 1;
    pcb->snd_wl2 = iss - 1;
    pcb->snd_lbb = iss - 1;
    // Unscaled until the SYN-ACK shows whether the peer scales windows.
    pcb->rcv_wnd = pcb->rcv_ann_wnd = TCP_WND_UNSCALED;
    pcb->rcv_ann_right_edge = pcb->rcv_nxt;
    pcb->snd_wnd = TCP_WND_UNSCALED;
    pcb->mss = tcp_eff_send_mss_netif(INITIAL_MSS, netif, &pcb->remote_ip);
    pcb->cwnd = 1;
    pcb->connected = connected;
    const err_t ret = tcp_enqueue_flags(pcb, TCP_SYN);
    // State and lists change only once the SYN is queued. Registration comes after the addresses
    // and ports are final, because active PCBs are looked up by four-tuple.
    if (ret == ERR_OK) {
        pcb->state = SYN_SENT;
        if (old_local_port != 0) {
            tcp_rmv(&tcp_bound_pcbs, pcb);
        }
        tcp_reg_active(pcb);
        // The result is not passed on: ERR_OK from tcp_connect means the SYN was queued, and
        // `connected` reports the handshake.
        tcp_output(pcb);
    }
    return ret;
}
