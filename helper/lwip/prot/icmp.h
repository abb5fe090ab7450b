// ICMP (RFC 792) message types and the echo header. Network byte order.
#pragma once

#include "lwip/arch.h"

#define ICMP_ER 0   // echo reply
#define ICMP_DUR 3  // destination unreachable
#define ICMP_SQ 4   // source quench
#define ICMP_RD 5   // redirect
#define ICMP_ECHO 8 // echo
#define ICMP_TE 11  // time exceeded
#define ICMP_PP 12  // parameter problem
#define ICMP_TS 13  // timestamp
#define ICMP_TSR 14 // timestamp reply
#define ICMP_IRQ 15 // information request
#define ICMP_IR 16  // information reply
#define ICMP_AM 17  // address mask request
#define ICMP_AMR 18 // address mask reply

#define ICMP_HLEN 8

// The echo header; also the layout of the first 8 bytes of every ICMP error.
struct icmp_echo_hdr {
    u8_t type;
    u8_t code;
    u16_t chksum;
    u16_t id;
    u16_t seqno;
} __attribute__((packed));

#define ICMPH_TYPE(hdr) ((hdr)->type)
#define ICMPH_CODE(hdr) ((hdr)->code)
#define ICMPH_TYPE_SET(hdr, t) ((hdr)->type = (t))
#define ICMPH_CODE_SET(hdr, c) ((hdr)->code = (c))

// Offset of the echo identifier inside an ICMP message.
#define ICMP_ECHO_ID_OFFSET 4
