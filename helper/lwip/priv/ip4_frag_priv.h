// Records of IPv4 reassembly and fragmentation, shared with the pool layer for their sizes.
#pragma once

#include "lwip/pbuf.h"
#include "lwip/prot/ip4.h"

// One datagram under reassembly.
struct ip_reassdata {
    struct ip_reassdata* next;
    struct pbuf* p;      // fragments sorted by offset, linked through ip_reass_helper
    struct ip_hdr iphdr; // the first fragment's header once it has arrived
    u16_t datagram_len;  // payload length, known once the last fragment arrived
    u8_t flags;          // IP_REASS_FLAG_LASTFRAG
    u32_t expires;       // sys_now() after which the datagram is given up
};
#define IP_REASS_FLAG_LASTFRAG 0x01

// A fragment's payload as a reference into the original chain, holding a reference on it.
struct pbuf_custom_ref {
    struct pbuf_custom pc;
    struct pbuf* original;
};
