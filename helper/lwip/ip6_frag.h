// IPv6 fragment reassembly (RFC 8200 section 4.5).
#pragma once

#include "lwip/pbuf.h"

// Called by the host once a second.
void ip6_reass_tmr(void);
struct pbuf* ip6_reass(struct pbuf* p);
