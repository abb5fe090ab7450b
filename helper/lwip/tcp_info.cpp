// Small TCP operations no part of the engine calls today: flushing data that a failed segment
// allocation held back, and reading a connection's endpoints.
#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"

// Retries tcp_output for every connection whose last write stopped on an allocation failure
// (TF_NAGLEMEMERR), so data queued then goes out without waiting for the next timer.
void tcp_txnow(void)
{
    for (struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
        if (pcb->flags & TF_NAGLEMEMERR) {
            tcp_output(pcb);
        }
    }
}

// The local (local != 0) or remote address and port of a connection; ERR_VAL without a PCB.
err_t tcp_tcp_get_tcp_addrinfo(struct tcp_pcb* pcb, int local, ip_addr_t* addr, uint16_t* port)
{
    if (pcb == nullptr) {
        return ERR_VAL;
    }
    if (addr != nullptr) {
        *addr = local ? pcb->local_ip : pcb->remote_ip;
    }
    if (port != nullptr) {
        *port = local ? pcb->local_port : pcb->remote_port;
    }
    return ERR_OK;
}
