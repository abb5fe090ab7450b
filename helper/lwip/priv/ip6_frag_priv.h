// Record of IPv6 reassembly, shared with the pool layer for its size.
#pragma once

#include "lwip/pbuf.h"
#include "lwip/prot/ip6.h"

// One received fragment: `p` starts at its IPv6 header, the fragment's data at `data_offset`.
struct ip6_reass_frag {
    struct ip6_reass_frag* next;
    struct pbuf* p;
    u16_t data_offset;
    u16_t start;
    u16_t end;
};

struct ip6_reassdata {
    struct ip6_reassdata* next;
    struct ip6_reass_frag* frags; // sorted by start
    struct ip6_hdr hdr;           // the first received fragment's fixed header
    u32_t identification;
    u16_t datagram_len; // known once the last fragment arrived
    u8_t nexth;         // next header behind the fragment header (from the first fragment)
    u8_t flags;
    u32_t expires; // sys_now() after which the datagram is given up
    u16_t pbufs;
};
#define IP6_REASS_FLAG_LASTFRAG 0x01
