// Pools of fixed-size elements, each element a heap block of its pool's size.
#include "lwip/memp.h"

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
    return std::malloc(g_memp_sizes[type]);
}

void memp_free(memp_t type, void* mem)
{
    if ((unsigned)type >= MEMP_MAX || mem == NULL) {
        return;
    }
    std::free(mem);
}
