// The four-tuple index of active and TIME_WAIT PCBs, so that a segment finds its connection in
// constant time however many a gateway holds. Chained buckets under a keyed hash (the connection
// index key of tcp_isn.cpp): peers choose their addresses and ports, and must not be able to pile
// connections into one chain. The table doubles when it holds more PCBs than buckets and never
// shrinks; when a larger table cannot be allocated the old one stays, with longer chains.
#include <cstdlib>

#include "lwip/tcp_priv.h"

namespace {

constexpr size_t kInitialBuckets = 64;
struct tcp_pcb* g_initialBuckets[kInitialBuckets];
struct tcp_pcb** g_buckets = g_initialBuckets;
size_t g_mask = kInitialBuckets - 1;
size_t g_count = 0;

uint32_t tupleHash(const ip_addr_t* local_ip, uint16_t local_port, const ip_addr_t* remote_ip, uint16_t remote_port)
{
    return static_cast<uint32_t>(tcp_tuple_hash(TCP_HASH_KEY_INDEX, local_ip, local_port, remote_ip, remote_port));
}

void grow()
{
    const size_t size = (g_mask + 1) * 2;
    auto** fresh = static_cast<struct tcp_pcb**>(calloc(size, sizeof(struct tcp_pcb*)));
    if (fresh == nullptr) {
        return;
    }
    for (size_t i = 0; i <= g_mask; ++i) {
        struct tcp_pcb* pcb = g_buckets[i];
        while (pcb != nullptr) {
            struct tcp_pcb* next = pcb->hash_next;
            struct tcp_pcb** bucket = &fresh[pcb->hash & (size - 1)];
            pcb->hash_next = *bucket;
            *bucket = pcb;
            pcb = next;
        }
    }
    if (g_buckets != g_initialBuckets) {
        free(g_buckets);
    }
    g_buckets = fresh;
    g_mask = size - 1;
}

} // namespace

void tcp_index_insert(struct tcp_pcb* pcb)
{
    if (pcb->in_index) {
        return;
    }
    pcb->hash = tupleHash(&pcb->local_ip, pcb->local_port, &pcb->remote_ip, pcb->remote_port);
    struct tcp_pcb** bucket = &g_buckets[pcb->hash & g_mask];
    pcb->hash_next = *bucket;
    *bucket = pcb;
    pcb->in_index = 1;
    if (++g_count > g_mask + 1) {
        grow();
    }
}

void tcp_index_remove(struct tcp_pcb* pcb)
{
    if (!pcb->in_index) {
        return;
    }
    for (struct tcp_pcb** it = &g_buckets[pcb->hash & g_mask]; *it != nullptr; it = &(*it)->hash_next) {
        if (*it == pcb) {
            *it = pcb->hash_next;
            --g_count;
            break;
        }
    }
    pcb->hash_next = nullptr;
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
    for (struct tcp_pcb* pcb = g_buckets[hash & g_mask]; pcb != nullptr; pcb = pcb->hash_next) {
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
    return g_count;
}

bool tcp_index_holds(const struct tcp_pcb* pcb)
{
    if (!pcb->in_index || pcb->hash != tupleHash(&pcb->local_ip, pcb->local_port, &pcb->remote_ip, pcb->remote_port)) {
        return false;
    }
    for (const struct tcp_pcb* it = g_buckets[pcb->hash & g_mask]; it != nullptr; it = it->hash_next) {
        if (it == pcb) {
            return true;
        }
    }
    return false;
}
