// Fixed-size element pools. Every element is its own block of the pool's element size (rounded
// up to 4): the per-packet ones (segments, pbufs, fragment references) from the blocks each
// thread keeps (block_pool.h), the others from the heap; pools have no element count limit of
// their own. An element may be freed on another thread than the one that took it.
#pragma once

#include "lwip/arch.h"

typedef enum {
    MEMP_RAW_PCB,
    MEMP_UDP_PCB,
    MEMP_TCP_PCB,
    MEMP_TCP_PCB_LISTEN,
    MEMP_TCP_SEG,
    MEMP_REASSDATA,
    MEMP_FRAG_PBUF,
    MEMP_SYS_TIMEOUT,
    MEMP_ND6_QUEUE,
    MEMP_IP6_REASSDATA,
    MEMP_PBUF,
    MEMP_PBUF_POOL,
    MEMP_MAX
} memp_t;

void memp_init(void);
// NULL for a type beyond the last pool or when the heap has no room.
void* memp_malloc(memp_t type);
// Ignores a type beyond the last pool and a NULL element.
void memp_free(memp_t type, void* mem);

// Element sizes of the pools whose records live in other modules; each module sets its own from
// its initialiser (TCP from tcp_init), so this layer depends on none of them.
void memp_set_element_size(memp_t type, size_t size);
