// UDP header (RFC 768). Network byte order.
#pragma once

#include "lwip/arch.h"

#define UDP_HLEN 8

struct udp_hdr {
    u16_t src;
    u16_t dest;
    u16_t len;
    u16_t chksum;
} __attribute__((packed));
