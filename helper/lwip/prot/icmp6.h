// ICMPv6 (RFC 4443) types and headers. Network byte order.
#pragma once

#include "lwip/arch.h"

// Supplies the numeric types and codes and the two 8-byte header layouts through which ICMPv6
// messages are read and built in place; types below 128 are errors.
enum icmp6_type {
    ICMP6_TYPE_DUR = 1,
    ICMP6_TYPE_PTB = 2,
    ICMP6_TYPE_TE = 3,
    ICMP6_TYPE_PP = 4,
    ICMP6_TYPE_EREQ = 128,
    ICMP6_TYPE_EREP = 129,
    ICMP6_TYPE_RS = 133,
    ICMP6_TYPE_RA = 134,
    ICMP6_TYPE_NS = 135,
    ICMP6_TYPE_NA = 136,
    ICMP6_TYPE_RD = 137
};

enum icmp6_dur_code {
    ICMP6_DUR_NO_ROUTE = 0,
    ICMP6_DUR_PROHIBITED = 1,
    ICMP6_DUR_SCOPE = 2,
    ICMP6_DUR_ADDRESS = 3,
    ICMP6_DUR_PORT = 4
};
enum icmp6_te_code { ICMP6_TE_HL = 0, ICMP6_TE_FRAG = 1 };
enum icmp6_pp_code { ICMP6_PP_FIELD = 0, ICMP6_PP_HEADER = 1, ICMP6_PP_OPTION = 2 };

#define ICMP6_HLEN 8

// What `data` means depends on the type: the MTU in a packet-too-big message, the pointer in a
// parameter problem.
struct icmp6_hdr {
    u8_t type;
    u8_t code;
    u16_t chksum;
    u32_t data;
} __attribute__((packed));

struct icmp6_echo_hdr {
    u8_t type;
    u8_t code;
    u16_t chksum;
    u16_t id;
    u16_t seqno;
} __attribute__((packed));
