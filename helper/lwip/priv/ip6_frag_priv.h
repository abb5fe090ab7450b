// Record of IPv6 reassembly, shared with the pool layer for its size.
#pragma once

#include "lwip/pbuf.h"
#include "lwip/prot/ip6.h"

struct ip6_reassdata {
    struct ip6_reassdata* next;
    struct pbuf* p;
    u8_t orig_hdr[IP6_HLEN]; // copy of the first fragment's fixed header
    ip6_addr_p_t src;
    ip6_addr_p_t dest;
    u32_t identification;
    u16_t datagram_len;
    u8_t nexth;
    u8_t flags;
    u8_t timer;
    u16_t unfrag_len; // bytes of header in front of the fragment header
};
#define IP6_REASS_FLAG_LASTFRAG 0x01
