// Pools of fixed-size elements: those made per packet come from the blocks each thread keeps
// (block_pool.h), the others are heap blocks of their pool's size.
#include "lwip/memp.h"

#include "lwip/block_pool.h"

#include "lwip/def.h"
#include "lwip/opt.h"
#include "lwip/priv/ip4_frag_priv.h"
#include "lwip/priv/ip6_frag_priv.h"
#include "lwip/priv/nd6_priv.h"
#include "lwip/raw.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"

namespace {

constexpr size_t alignSize(size_t size)
{
    return LWIP_MEM_ALIGN_SIZE(size);
}

// TCP's pools start at 0 and are set by TCP's initialiser, so this layer needs none of its records.
size_t g_memp_sizes[MEMP_MAX] = {
    alignSize(sizeof(struct raw_pcb)),                             // MEMP_RAW_PCB
    alignSize(sizeof(struct udp_pcb)),                             // MEMP_UDP_PCB
    0,                                                             // MEMP_TCP_PCB
    0,                                                             // MEMP_TCP_PCB_LISTEN
    0,                                                             // MEMP_TCP_SEG
    alignSize(sizeof(struct ip_reassdata)),                        // MEMP_REASSDATA
    alignSize(sizeof(struct pbuf_custom_ref)),                     // MEMP_FRAG_PBUF
    alignSize(sizeof(struct sys_timeo)),                           // MEMP_SYS_TIMEOUT
    alignSize(sizeof(struct nd6_q_entry)),                         // MEMP_ND6_QUEUE
    alignSize(sizeof(struct ip6_reassdata)),                       // MEMP_IP6_REASSDATA
    alignSize(sizeof(struct pbuf)),                                // MEMP_PBUF
    alignSize(sizeof(struct pbuf)) + alignSize(PBUF_POOL_BUFSIZE), // MEMP_PBUF_POOL
};

// The elements a packet or segment takes on its way through the stack.
bool perPacket(memp_t type)
{
    return type == MEMP_TCP_SEG || type == MEMP_PBUF || type == MEMP_PBUF_POOL || type == MEMP_FRAG_PBUF;
}

} // namespace

void memp_set_element_size(memp_t type, size_t size)
{
    if ((unsigned)type < MEMP_MAX) {
        g_memp_sizes[type] = alignSize(size);
    }
}

void memp_init(void)
{
}

void* memp_malloc(memp_t type)
{
    if ((unsigned)type >= MEMP_MAX || g_memp_sizes[type] == 0) {
        return NULL;
    }
    return perPacket(type) ? lwippool::take(g_memp_sizes[type]) : std::malloc(g_memp_sizes[type]);
}

void memp_free(memp_t type, void* mem)
{
    if ((unsigned)type >= MEMP_MAX || mem == NULL) {
        return;
    }
    if (perPacket(type)) {
        lwippool::give(mem);
    } else {
        std::free(mem);
    }
}
