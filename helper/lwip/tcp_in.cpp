// TCP segment input: header checks, demultiplexing to an active, TIME_WAIT or listening PCB, and
// turning the state machine's results into raw-API callbacks. Call order:
// ip4_input -> tcp_input -> tcp_process -> tcp_receive; tcp_input then calls sent, recv and err.
#include <cstring>

#include "lwip/stats.h"
#include "lwip/tcp_options.h"
#include "lwip/tcp_priv.h"

struct tcp_input_state tcp_in;

static err_t tcp_event_recv(struct tcp_pcb* pcb, struct pbuf* p, err_t err)
{
    if (pcb->recv != nullptr) {
        return pcb->recv(pcb->callback_arg, pcb, p, err);
    }
    return tcp_recv_null(nullptr, pcb, p, err);
}

// Reports the peer's FIN to the application (a recv with a NULL buffer).
static err_t tcp_event_closed(struct tcp_pcb* pcb)
{
    if (pcb->recv != nullptr) {
        return pcb->recv(pcb->callback_arg, pcb, nullptr, ERR_OK);
    }
    return ERR_OK;
}

static bool tcp_pcb_on_list(const struct tcp_pcb* list, const struct tcp_pcb* pcb)
{
    for (; list != nullptr; list = list->next) {
        if (list == pcb) {
            return true;
        }
    }
    return false;
}

err_t tcp_process_refused_data(struct tcp_pcb* pcb)
{
    struct pbuf* refused = pcb->refused_data;
    const uint8_t refused_flags = refused->flags;
    // A PCB in TIME_WAIT (it got there with the segment whose data was refused) stays there.
    const bool time_wait = pcb->state == TIME_WAIT;
    pcb->refused_data = nullptr;
    err_t err = tcp_event_recv(pcb, refused, ERR_OK);
    if (err == ERR_OK) {
        // Outside tcp_input a close from the callback may free the PCB at once (a reset close
        // in CLOSE_WAIT) or move it to TIME_WAIT: then it is gone for us.
        if (!tcp_pcb_on_list(time_wait ? tcp_tw_pcbs : tcp_active_pcbs, pcb)) {
            return ERR_ABRT;
        }
        if (refused_flags & TCP_PBUF_FLAG_FIN) {
            // The FIN that arrived behind the refused data is reported now.
            if (pcb->rcv_wnd != tcp_wnd_max(pcb)) {
                ++pcb->rcv_wnd;
            }
            if (tcp_event_closed(pcb) == ERR_ABRT || !tcp_pcb_on_list(time_wait ? tcp_tw_pcbs : tcp_active_pcbs, pcb)) {
                return ERR_ABRT;
            }
        }
        return ERR_OK;
    }
    if (err == ERR_ABRT) {
        return ERR_ABRT;
    }
    pcb->refused_data = refused;
    return ERR_INPROGRESS;
}

kvproxy::TcpOptions tcp_parseopt(struct tcp_pcb* pcb)
{
    const kvproxy::TcpOptions opts = kvproxy::parseTcpOptions(tcp_in.opts, tcp_in.optlen);
    if (opts.mss.has_value()) {
        pcb->mss = (*opts.mss == 0 || *opts.mss > TCP_MSS) ? TCP_MSS : *opts.mss;
    }
    return opts;
}

void tcp_set_window_scale(struct tcp_pcb* pcb, std::optional<uint8_t> peer_shift)
{
    if (!peer_shift.has_value()) {
        tcp_clear_flags(pcb, TF_WND_SCALE);
        pcb->snd_scale = 0;
        pcb->rcv_scale = 0;
        return;
    }
    if (*peer_shift > TCP_MAX_WND_SCALE) {
        // RFC 7323 2.3: logged, and 14 used instead.
        LWIP_PLATFORM_DIAG(LWIP_DIAG_DEBUG, "tcp: window scale %u above %u, using %u", (unsigned)*peer_shift,
                           TCP_MAX_WND_SCALE, TCP_MAX_WND_SCALE);
    }
    tcp_set_flags(pcb, TF_WND_SCALE);
    pcb->snd_scale = (uint8_t)(*peer_shift < TCP_MAX_WND_SCALE ? *peer_shift : TCP_MAX_WND_SCALE);
    pcb->rcv_scale = TCP_RCV_SCALE;
    // Nothing was received yet: the whole scaled window is open.
    pcb->rcv_wnd = pcb->rcv_ann_wnd = TCP_WND;
}

// The end of a connection that the state machine or a close during this input decided.
static bool tcp_input_delayed_close(struct tcp_pcb* pcb)
{
    if (!(tcp_in.recv_flags & TF_CLOSED)) {
        return false;
    }
    tcp_err_fn errf = pcb->errf;
    void* arg = pcb->callback_arg;
    const bool report = !(pcb->flags & TF_RXCLOSED);
    tcp_pcb_remove(&tcp_active_pcbs, pcb);
    tcp_free(pcb);
    if (report && errf != nullptr) {
        errf(arg, ERR_CLSD);
    }
    return true;
}

// A callback freed the PCB: it said so (ERR_ABRT), or it aborted the PCB and tcp_abandon cleared
// tcp_input_pcb.
static bool tcp_input_gone(err_t err)
{
    return err == ERR_ABRT || tcp_input_pcb == nullptr;
}

static void tcp_input_active(struct tcp_pcb* pcb, struct pbuf* p)
{
    tcp_in.inseg.next = nullptr;
    tcp_in.inseg.len = p->tot_len;
    tcp_in.inseg.p = p;
    tcp_in.inseg.tcphdr = tcp_in.tcphdr;
    tcp_in.inseg.flags = 0;
    tcp_in.recv_data = nullptr;
    tcp_in.recv_flags = 0;
    tcp_in.recv_acked = 0;
    if (tcp_in.flags & TCP_PSH) {
        p->flags |= TCP_PBUF_FLAG_PUSH;
    }

    if (pcb->refused_data != nullptr) {
        if (tcp_process_refused_data(pcb) == ERR_ABRT) {
            return;
        }
        if (pcb->refused_data != nullptr && tcp_in.tcplen > 0) {
            if (pcb->rcv_ann_wnd == 0) {
                // A zero-window probe: answer with the current rcv_nxt, drop the data.
                tcp_send_empty_ack(pcb);
            }
            return;
        }
    }

    tcp_input_pcb = pcb;
    err_t err = tcp_process(pcb);
    if (tcp_input_gone(err)) {
        return;
    }
    if (tcp_in.recv_flags & TF_RESET) {
        // RFC 793: an acceptable RST ends the connection at once.
        tcp_err_fn errf = pcb->errf;
        void* arg = pcb->callback_arg;
        tcp_pcb_remove(&tcp_active_pcbs, pcb);
        tcp_free(pcb);
        if (errf != nullptr) {
            errf(arg, ERR_RST);
        }
        return;
    }
    // One ACK may cover more than the sent callback's 16-bit count: it is told in parts.
    uint32_t acked = tcp_in.recv_acked;
    tcp_in.recv_acked = 0;
    while (acked > 0 && pcb->sent != nullptr) {
        const uint16_t part = (uint16_t)(acked < 0xffffU ? acked : 0xffffU);
        acked -= part;
        err = pcb->sent(pcb->callback_arg, pcb, part);
        if (tcp_input_gone(err)) {
            return;
        }
    }
    if (tcp_input_delayed_close(pcb)) {
        return;
    }
    if (tcp_in.recv_data != nullptr) {
        struct pbuf* data = tcp_in.recv_data;
        tcp_in.recv_data = nullptr;
        if (pcb->flags & TF_RXCLOSED) {
            // Data for an application that closed its receive side: nobody will read it, so
            // the peer learns by a RST (RFC 1122 4.2.2.13).
            pbuf_free(data);
            tcp_abort(pcb);
            return;
        }
        err = tcp_event_recv(pcb, data, ERR_OK);
        if (tcp_input_gone(err)) {
            return;
        }
        if (err != ERR_OK) {
            pcb->refused_data = data;
        }
    }
    if (tcp_in.recv_flags & TF_GOT_FIN) {
        if (pcb->refused_data != nullptr) {
            pcb->refused_data->flags |= TCP_PBUF_FLAG_FIN;
        } else {
            if (pcb->rcv_wnd != tcp_wnd_max(pcb)) {
                ++pcb->rcv_wnd;
            }
            err = tcp_event_closed(pcb);
            if (tcp_input_gone(err)) {
                return;
            }
        }
    }
    tcp_input_pcb = nullptr;
    if (tcp_input_delayed_close(pcb)) {
        return;
    }
    tcp_output(pcb);
}

// Listener choice: an exact address match, else the last any-address match on the port, else the
// last listener bound by name to the input interface.
static struct tcp_pcb_listen* tcp_find_listener(const struct tcp_hdr* h, struct netif* inp, uint8_t inIdx,
                                                struct tcp_pcb_listen** prevOut)
{
    const ip_addr_t* dest = ip_current_dest_addr();
    const uint8_t destType = IP_GET_TYPE(dest);
    struct tcp_pcb_listen* exact = nullptr;
    struct tcp_pcb_listen* any = nullptr;
    struct tcp_pcb_listen* byName = nullptr;
    struct tcp_pcb_listen *prev = nullptr, *anyPrev = nullptr, *namePrev = nullptr;
    for (struct tcp_pcb_listen* l = tcp_listen_pcbs; l != nullptr; prev = l, l = l->next) {
        if (l->netif_idx != 0 && l->netif_idx != inIdx) {
            continue;
        }
        const uint8_t type = IP_GET_TYPE(&l->local_ip);
        if (l->bind_flags & TCP_BIND_BY_NAME) {
            if ((type == IPADDR_TYPE_ANY || type == destType) && netif_name_match(inp, l->ifname)) {
                byName = l;
                namePrev = prev;
            }
            continue;
        }
        if (l->local_port != h->dest) {
            continue;
        }
        if (type == IPADDR_TYPE_ANY) {
            any = l;
            anyPrev = prev;
        } else if (type == destType) {
            if (tcp_addr_eq(&l->local_ip, dest)) {
                exact = l;
                *prevOut = prev;
                return exact;
            }
            if (ip_addr_isany(&l->local_ip)) {
                any = l;
                anyPrev = prev;
            }
        }
    }
    if (any != nullptr) {
        *prevOut = anyPrev;
        return any;
    }
    *prevOut = namePrev;
    return byName;
}

// Removes the TCP header (and options, which may continue into the second pbuf) from `p` and
// copies the options aside. False when the header is malformed.
static bool tcp_strip_header(struct pbuf* p, uint16_t hdrlen)
{
    const uint16_t optlen = (uint16_t)(hdrlen - TCP_HLEN);
    tcp_in.optlen = (uint8_t)optlen;
    if (hdrlen <= p->len) {
        memcpy(tcp_in.opts, static_cast<uint8_t*>(p->payload) + TCP_HLEN, optlen);
        pbuf_remove_header(p, hdrlen);
        return true;
    }
    // The options run past the first pbuf: they must end inside the second one.
    if (p->next == nullptr || p->len < TCP_HLEN) {
        return false;
    }
    const uint16_t opt1len = (uint16_t)(p->len - TCP_HLEN);
    const uint16_t opt2len = (uint16_t)(optlen - opt1len);
    if (opt2len > p->next->len) {
        return false;
    }
    memcpy(tcp_in.opts, static_cast<uint8_t*>(p->payload) + TCP_HLEN, opt1len);
    memcpy(tcp_in.opts + opt1len, p->next->payload, opt2len);
    pbuf_remove_header(p, p->len);
    pbuf_remove_header(p->next, opt2len);
    p->tot_len = (uint16_t)(p->tot_len - opt2len);
    return true;
}

static bool tcp_dest_is_broadcast_or_multicast(void)
{
    const ip_addr_t* dest = ip_current_dest_addr();
    if (IP_IS_V6(dest)) {
        return ip6_addr_ismulticast(ip_2_ip6(dest));
    }
    return ip4_addr_isbroadcast(ip_2_ip4(dest), ip_current_netif()) || ip4_addr_ismulticast(ip_2_ip4(dest));
}

void tcp_input(struct pbuf* p, struct netif* inp)
{
    if (p == nullptr) {
        return;
    }
    if (p->len < TCP_HLEN || tcp_dest_is_broadcast_or_multicast()) {
        LWIP_STATS_DROP(tcp, lenerr);
        pbuf_free(p);
        return;
    }
    auto* h = static_cast<struct tcp_hdr*>(p->payload);
    const uint16_t hdrlen = TCPH_HDRLEN_BYTES(h);
    if (hdrlen < TCP_HLEN || hdrlen > p->tot_len || !tcp_strip_header(p, hdrlen)) {
        LWIP_STATS_DROP(tcp, lenerr);
        pbuf_free(p);
        return;
    }
    // Checksums are not verified: the segments come from the local tun device.
    h->src = lwip_ntohs(h->src);
    h->dest = lwip_ntohs(h->dest);
    tcp_in.seqno = h->seqno = lwip_ntohl(h->seqno);
    tcp_in.ackno = h->ackno = lwip_ntohl(h->ackno);
    h->wnd = lwip_ntohs(h->wnd);
    tcp_in.tcphdr = h;
    tcp_in.flags = TCPH_FLAGS(h);
    const bool synOrFin = (tcp_in.flags & (TCP_FIN | TCP_SYN)) != 0;
    if (synOrFin && p->tot_len == 0xffff) {
        // The length plus the SYN or FIN would not fit the 16-bit tcplen.
        LWIP_STATS_DROP(tcp, lenerr);
        pbuf_free(p);
        return;
    }
    tcp_in.tcplen = (uint16_t)(p->tot_len + (synOrFin ? 1 : 0));

    const uint8_t inIdx = netif_get_index(inp);
    struct tcp_pcb* tw = nullptr;
    struct tcp_pcb* pcb = tcp_index_find(ip_current_dest_addr(), h->dest, ip_current_src_addr(), h->src, inIdx, &tw);
    if (pcb != nullptr) {
        // The active list stays in order of use: timer walks and the choice of a PCB to free for
        // memory see the busiest connections first.
        tcp_move_to_front(&tcp_active_pcbs, pcb);
        tcp_input_active(pcb, p);
        tcp_input_pcb = nullptr;
        tcp_in.recv_data = nullptr;
        if (tcp_in.inseg.p != nullptr) {
            pbuf_free(tcp_in.inseg.p);
            tcp_in.inseg.p = nullptr;
        }
        return;
    }
    // Set when a SYN reopens a connection from TIME_WAIT: the new ISN must lie above the old
    // incarnation's sequence space.
    uint32_t tw_snd_nxt = 0;
    bool tw_reopen = false;
    if (tw != nullptr) {
        if (!tcp_timewait_accepts_syn(tw)) {
            tcp_timewait_input(tw);
            pbuf_free(p);
            return;
        }
        tw_snd_nxt = tw->snd_nxt;
        tw_reopen = true;
        tcp_free_time_wait(tw);
    }
    struct tcp_pcb_listen* lprev = nullptr;
    struct tcp_pcb_listen* lpcb = tcp_find_listener(h, inp, inIdx, &lprev);
    if (lpcb != nullptr) {
        if (lprev != nullptr) {
            lprev->next = lpcb->next;
            lpcb->next = tcp_listen_pcbs;
            tcp_listen_pcbs = lpcb;
        }
        tcp_listen_input(lpcb, tw_reopen ? &tw_snd_nxt : nullptr);
        pbuf_free(p);
        return;
    }
    if (!(tcp_in.flags & TCP_RST)) {
        // No connection: RFC 793 "Reset Generation", case 1.
        tcp_rst(nullptr, tcp_in.ackno, tcp_in.seqno + tcp_in.tcplen, ip_current_dest_addr(), ip_current_src_addr(),
                h->dest, h->src);
    }
    LWIP_STATS_DROP(tcp, rterr);
    pbuf_free(p);
}
