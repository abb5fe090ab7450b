// TCP header (RFC 793). Network byte order.
#pragma once

#include "lwip/def.h"

// Maps the TCP header onto packet bytes; header length and flags share one 16-bit field, which the
// macros convert and take apart.
#define TCP_HLEN 20

#define TCP_FIN 0x01U
#define TCP_SYN 0x02U
#define TCP_RST 0x04U
#define TCP_PSH 0x08U
#define TCP_ACK 0x10U
#define TCP_URG 0x20U
#define TCP_ECE 0x40U
#define TCP_CWR 0x80U
// Leaves out ECE and CWR, so TCPH_FLAGS does not report them.
#define TCP_FLAGS 0x3fU

#define TCP_MAX_OPTION_BYTES 40

struct tcp_hdr {
    u16_t src;
    u16_t dest;
    u32_t seqno;
    u32_t ackno;
    u16_t _hdrlen_rsvd_flags;
    u16_t wnd;
    u16_t chksum;
    u16_t urgp;
} __attribute__((packed));

// The top 4 bits count 4-byte words: a host-order field of 0x5012 gives 5, thus 20 bytes, with
// flags SYN and ACK.
#define TCPH_HDRLEN(phdr) ((u16_t)(lwip_ntohs((phdr)->_hdrlen_rsvd_flags) >> 12))
#define TCPH_HDRLEN_BYTES(phdr) ((u8_t)(TCPH_HDRLEN(phdr) << 2))
#define TCPH_FLAGS(phdr) ((u8_t)((lwip_ntohs((phdr)->_hdrlen_rsvd_flags) & (u16_t)TCP_FLAGS)))
#define TCPH_HDRLEN_SET(phdr, len) (phdr)->_hdrlen_rsvd_flags = lwip_htons((u16_t)(((len) << 12) | TCPH_FLAGS(phdr)))
// Replaces the six TCP_FLAGS bits and keeps the header length.
#define TCPH_FLAGS_SET(phdr, flags)                                                                                    \
    (phdr)->_hdrlen_rsvd_flags = (u16_t)(((phdr)->_hdrlen_rsvd_flags & PP_HTONS(~TCP_FLAGS)) | lwip_htons(flags))
// Overwrites the whole field, so no earlier contents are needed.
#define TCPH_HDRLEN_FLAGS_SET(phdr, len, flags)                                                                        \
    (phdr)->_hdrlen_rsvd_flags = (u16_t)(lwip_htons((u16_t)((len) << 12) | (flags)))
#define TCPH_SET_FLAG(phdr, flags) (phdr)->_hdrlen_rsvd_flags = ((phdr)->_hdrlen_rsvd_flags | lwip_htons(flags))
#define TCPH_UNSET_FLAG(phdr, flags) (phdr)->_hdrlen_rsvd_flags = ((phdr)->_hdrlen_rsvd_flags & ~lwip_htons(flags))
