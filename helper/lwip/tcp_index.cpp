// The four-tuple index of active and TIME_WAIT PCBs, so that a segment finds its connection in
// constant time however many a gateway holds. Chained buckets under a keyed hash (the connection
// index key of tcp_isn.cpp): peers choose their addresses and ports, and must not be able to pile
// connections into one chain.
#include "lwip/priv/chained_index.h"
#include "lwip/tcp_priv.h"

namespace {

lwipindex::ChainedIndex<struct tcp_pcb, &tcp_pcb::hash_next, &tcp_pcb::hash> g_index;

uint32_t tupleHash(const ip_addr_t* local_ip, uint16_t local_port, const ip_addr_t* remote_ip, uint16_t remote_port)
{
    return static_cast<uint32_t>(tcp_tuple_hash(TCP_HASH_KEY_INDEX, local_ip, local_port, remote_ip, remote_port));
}

} // namespace

void tcp_index_insert(struct tcp_pcb* pcb)
{
    if (pcb->in_index) {
        return;
    }
    g_index.insert(pcb, tupleHash(&pcb->local_ip, pcb->local_port, &pcb->remote_ip, pcb->remote_port));
    pcb->in_index = 1;
}

void tcp_index_remove(struct tcp_pcb* pcb)
{
    if (!pcb->in_index) {
        return;
    }
    g_index.remove(pcb);
    pcb->in_index = 0;
}

void tcp_index_update(struct tcp_pcb* pcb)
{
    if (pcb->in_index) {
        tcp_index_remove(pcb);
        tcp_index_insert(pcb);
    }
}

struct tcp_pcb* tcp_index_find(const ip_addr_t* local_ip, uint16_t local_port, const ip_addr_t* remote_ip,
                               uint16_t remote_port, uint8_t netif_idx, struct tcp_pcb** time_wait)
{
    const uint32_t hash = tupleHash(local_ip, local_port, remote_ip, remote_port);
    *time_wait = nullptr;
    for (struct tcp_pcb* pcb = g_index.chain(hash); pcb != nullptr; pcb = pcb->hash_next) {
        if (pcb->hash != hash || pcb->local_port != local_port || pcb->remote_port != remote_port ||
            (pcb->netif_idx != 0 && pcb->netif_idx != netif_idx) || !tcp_addr_eq(&pcb->remote_ip, remote_ip) ||
            !tcp_addr_eq(&pcb->local_ip, local_ip)) {
            continue;
        }
        if (pcb->state != TIME_WAIT) {
            return pcb;
        }
        if (*time_wait == nullptr) {
            *time_wait = pcb;
        }
    }
    return nullptr;
}

size_t tcp_index_size(void)
{
    return g_index.size();
}

bool tcp_index_holds(const struct tcp_pcb* pcb)
{
    if (!pcb->in_index || pcb->hash != tupleHash(&pcb->local_ip, pcb->local_port, &pcb->remote_ip, pcb->remote_port)) {
        return false;
    }
    for (const struct tcp_pcb* it = g_index.chain(pcb->hash); it != nullptr; it = it->hash_next) {
        if (it == pcb) {
            return true;
        }
    }
    return false;
}
