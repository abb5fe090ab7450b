// Internet checksums (RFC 1071) over buffers, pbuf chains and pseudo-headers.
#pragma once

#include "lwip/ip_addr.h"
#include "lwip/pbuf.h"

// The 16-bit one's-complement sum (not inverted) of `len` bytes at `dataptr`, in network order.
u16_t lwip_standard_chksum(const void* dataptr, int len);
#define LWIP_CHKSUM lwip_standard_chksum

u16_t inet_chksum(const void* dataptr, u16_t len);
u16_t inet_chksum_pbuf(struct pbuf* p);

u16_t inet_chksum_pseudo(struct pbuf* p, u8_t proto, u16_t proto_len, const ip4_addr_t* src, const ip4_addr_t* dest);
u16_t inet_chksum_pseudo_partial(struct pbuf* p, u8_t proto, u16_t proto_len, u16_t chksum_len, const ip4_addr_t* src,
                                 const ip4_addr_t* dest);
u16_t ip6_chksum_pseudo(struct pbuf* p, u8_t proto, u16_t proto_len, const ip6_addr_t* src, const ip6_addr_t* dest);
u16_t ip6_chksum_pseudo_partial(struct pbuf* p, u8_t proto, u16_t proto_len, u16_t chksum_len, const ip6_addr_t* src,
                                const ip6_addr_t* dest);
// By the type of `dest`.
u16_t ip_chksum_pseudo(struct pbuf* p, u8_t proto, u16_t proto_len, const ip_addr_t* src, const ip_addr_t* dest);
u16_t ip_chksum_pseudo_partial(struct pbuf* p, u8_t proto, u16_t proto_len, u16_t chksum_len, const ip_addr_t* src,
                               const ip_addr_t* dest);
