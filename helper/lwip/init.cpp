// Start-up of the stack: each module's initialiser in order, once per process.
#include "lwip/init.h"

#include "lwip/mem.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/stack_entries.h"
#include "lwip/timeouts.h"

void lwip_init(void)
{
    mem_init();
    memp_init();
    pbuf_init();
    netif_init();
    udp_init();
    tcp_init();
    sys_timeouts_init();
}
