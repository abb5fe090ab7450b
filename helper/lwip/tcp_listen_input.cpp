// Segments for listening PCBs (a SYN creates the connection PCB) and for PCBs in TIME_WAIT.
#include "lwip/tcp_priv.h"

void tcp_listen_input(struct tcp_pcb_listen* lpcb, const uint32_t* iss_above)
{
    const struct tcp_hdr* h = tcp_in.tcphdr;
    if (tcp_in.flags & TCP_RST) {
        return;
    }
    if (tcp_in.flags & TCP_ACK) {
        // An ACK to a listener belongs to no connection we know: RFC 793 reset case 2.
        tcp_rst(nullptr, tcp_in.ackno, tcp_in.seqno + tcp_in.tcplen, ip_current_dest_addr(), ip_current_src_addr(),
                h->dest, h->src);
        return;
    }
    if (!(tcp_in.flags & TCP_SYN)) {
        return;
    }
    struct tcp_pcb* npcb = tcp_alloc(lpcb->prio);
    if (npcb == nullptr) {
        if (lpcb->accept != nullptr) {
            lpcb->accept(lpcb->callback_arg, nullptr, ERR_MEM);
        }
        return;
    }
    // The new connection's local endpoint is where the client was going: for a listener bound
    // by name (local port 0) this is how the gateway learns the destination.
    ip_addr_copy(npcb->local_ip, *ip_current_dest_addr());
    ip_addr_copy(npcb->remote_ip, *ip_current_src_addr());
    npcb->local_port = h->dest;
    npcb->remote_port = h->src;
    npcb->state = SYN_RCVD;
    npcb->rcv_nxt = tcp_in.seqno + 1;
    npcb->rcv_ann_right_edge = npcb->rcv_nxt;
    uint32_t iss = tcp_next_iss(npcb);
    if (iss_above != nullptr && !TCP_SEQ_GT(iss, *iss_above)) {
        // RFC 1122 4.2.2.13: a connection reopened from TIME_WAIT starts above every sequence
        // number the old one used, so its old duplicates cannot be taken for new data.
        iss = *iss_above + 1;
    }
    npcb->snd_wl2 = iss;
    npcb->snd_nxt = iss;
    npcb->lastack = iss;
    npcb->snd_lbb = iss;
    npcb->snd_wl1 = tcp_in.seqno - 1;
    npcb->callback_arg = lpcb->callback_arg;
    npcb->listener = lpcb;
    npcb->so_options = (uint8_t)(lpcb->so_options & SOF_INHERITED);
    npcb->netif_idx = lpcb->netif_idx;
    tcp_reg_active(npcb);
    // The SYN's own window is never scaled (RFC 7323 2.2).
    tcp_set_window_scale(npcb, tcp_parseopt(npcb).windowScale);
    npcb->snd_wnd = h->wnd;
    npcb->snd_wnd_max = npcb->snd_wnd;
    npcb->mss = tcp_eff_send_mss_netif(npcb->mss, tcp_route(npcb, &npcb->local_ip, &npcb->remote_ip), &npcb->remote_ip);
    if (tcp_enqueue_flags(npcb, TCP_SYN | TCP_ACK) != ERR_OK) {
        // The peer retransmits its SYN and we try again then.
        tcp_abandon(npcb, 0);
        return;
    }
    tcp_output(npcb);
}

bool tcp_timewait_accepts_syn(const struct tcp_pcb* pcb)
{
    // RFC 6191 without timestamps (RFC 1122 4.2.2.13): a SYN above the old connection's last
    // sequence number cannot be an old duplicate of it, so it may open a new connection at once
    // instead of waiting out 2 x MSL. The engine usually closes first and thus holds the
    // TIME_WAIT, which would otherwise refuse a client that reuses its port.
    return (tcp_in.flags & (TCP_SYN | TCP_ACK | TCP_RST | TCP_FIN)) == TCP_SYN &&
           TCP_SEQ_GT(tcp_in.seqno, pcb->rcv_nxt);
}

void tcp_timewait_input(struct tcp_pcb* pcb)
{
    const struct tcp_hdr* h = tcp_in.tcphdr;
    // RFC 1337: a RST in TIME_WAIT is ignored (TIME-WAIT assassination).
    if (tcp_in.flags & TCP_RST) {
        return;
    }
    if (tcp_in.flags & TCP_SYN) {
        if (TCP_SEQ_BETWEEN(tcp_in.seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd)) {
            tcp_rst(pcb, tcp_in.ackno, tcp_in.seqno + tcp_in.tcplen, ip_current_dest_addr(), ip_current_src_addr(),
                    h->dest, h->src);
            return;
        }
    } else if (tcp_in.flags & TCP_FIN) {
        // A retransmitted FIN: our last ACK was lost, so wait the full 2 MSL again.
        pcb->tmr = tcp_ticks;
    }
    if (tcp_in.tcplen > 0) {
        tcp_ack_now(pcb);
        tcp_output(pcb);
    }
}
