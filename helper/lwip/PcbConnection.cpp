/*
 * Carries a connection from connect to teardown: connectFromNetif starts it, hookConnected
 * attaches the callbacks, and both ways of ending it pass through unhookPcb first, so that tearing
 * it down does not call back into its owner.
 */
#include "lwip/PcbConnection.h"

#include <arpa/inet.h>

#include "lwip/ip_addr.h"
#include "lwip/netif.h"

namespace kvproxy {

err_t connectFromNetif(struct tcp_pcb* pcb, struct netif* netif, const std::string& remoteAddress, uint16_t remotePort,
                       uint16_t localPort, tcp_connected_fn connected)
{
    tcp_bind_netif(pcb, netif);
    ip_addr_t remote;
    ip_addr_set_ip4_u32(&remote, inet_addr(remoteAddress.c_str()));
    tcp_bind(pcb, &netif->ip_addr, localPort);
    if (ip4_addr_get_u32(ip_2_ip4(&remote)) == IPADDR_NONE) {
        return ERR_RTE;
    }
    return tcp_connect(pcb, &remote, remotePort, connected);
}

void hookConnected(struct tcp_pcb* pcb, tcp_recv_fn recv, tcp_sent_fn sent, tcp_err_fn err)
{
    if (pcb == nullptr) {
        return;
    }
    tcp_recv(pcb, recv);
    tcp_sent(pcb, sent);
    tcp_err(pcb, err);
}

void unhookPcb(struct tcp_pcb* pcb)
{
    tcp_err(pcb, nullptr);
    tcp_recv(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_arg(pcb, nullptr);
}

void closePcb(struct tcp_pcb* pcb)
{
    unhookPcb(pcb);
    // A failed close leaves the pcb allocated, so the abort is what releases it.
    if (tcp_close(pcb) != ERR_OK) {
        tcp_abort(pcb);
    }
}

void abortPcb(struct tcp_pcb* pcb)
{
    unhookPcb(pcb);
    tcp_abort(pcb);
}

} // namespace kvproxy
