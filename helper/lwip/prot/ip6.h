// IPv6 header (RFC 8200) and the extension headers the stack reads. Network byte order.
#pragma once

#include "lwip/arch.h"

// Lays the fixed IPv6 header and the extension headers over packet bytes. The accessors of
// multi-byte fields convert between network and host order themselves, so callers pass and receive
// host-order values.
#define IP6_HLEN 40

#define IP6_NEXTH_HOPBYHOP 0
#define IP6_NEXTH_TCP 6
#define IP6_NEXTH_UDP 17
#define IP6_NEXTH_ENCAPS 41
#define IP6_NEXTH_ROUTING 43
#define IP6_NEXTH_FRAGMENT 44
#define IP6_NEXTH_ICMP6 58
#define IP6_NEXTH_NONE 59
#define IP6_NEXTH_DESTOPTS 60
#define IP6_NEXTH_UDPLITE 136

struct ip6_addr_packed {
    u32_t addr[4];
} __attribute__((packed));
typedef struct ip6_addr_packed ip6_addr_p_t;

struct ip6_hdr {
    u32_t _v_tc_fl; // version, traffic class, flow label
    u16_t _plen;    // payload length
    u8_t _nexth;
    u8_t _hoplim;
    ip6_addr_p_t src;
    ip6_addr_p_t dest;
} __attribute__((packed));

// The first word packs 4 bits of version, 8 of traffic class and 20 of flow label: 0x60000000
// reads as version 6 with both others zero.
#define IP6H_V(hdr) ((lwip_ntohl((hdr)->_v_tc_fl) >> 28) & 0x0f)
#define IP6H_TC(hdr) ((lwip_ntohl((hdr)->_v_tc_fl) >> 20) & 0xff)
#define IP6H_FL(hdr) (lwip_ntohl((hdr)->_v_tc_fl) & 0x000fffff)
#define IP6H_PLEN(hdr) (lwip_ntohs((hdr)->_plen))
#define IP6H_NEXTH(hdr) ((hdr)->_nexth)
#define IP6H_NEXTH_P(hdr) ((u8_t*)(hdr) + 6)
#define IP6H_HOPLIM(hdr) ((hdr)->_hoplim)
// No argument is masked, so `fl` must fit in 20 bits or it spills into the traffic class.
#define IP6H_VTCFL_SET(hdr, v, tc, fl)                                                                                 \
    (hdr)->_v_tc_fl = (lwip_htonl((((u32_t)(v)) << 28) | (((u32_t)(tc)) << 20) | (fl)))
#define IP6H_PLEN_SET(hdr, plen) (hdr)->_plen = lwip_htons(plen)
#define IP6H_NEXTH_SET(hdr, nexth) (hdr)->_nexth = (nexth)
#define IP6H_HOPLIM_SET(hdr, hl) (hdr)->_hoplim = (u8_t)(hl)

// Hop-by-hop and destination options, routing header: next header and length in 8-byte units
// beyond the first 8 bytes.
struct ip6_ext_hdr {
    u8_t _nexth;
    u8_t _hlen;
} __attribute__((packed));
#define IP6_OPT_HLEN 2
// Gives the raw unit count; the whole header takes (count + 1) * 8 bytes, so 0 means 8 bytes.
#define IP6_EXTH_HLEN(h) ((h)->_hlen)
#define IP6_EXTH_NEXTH(h) ((h)->_nexth)

#define IP6_FRAG_HLEN 8
// The offset sits above three low bits, so masking alone yields bytes: 0x05a9 gives 0x05a8 = 1448,
// with the more flag set.
#define IP6_FRAG_OFFSET_MASK 0xfff8
#define IP6_FRAG_MORE_FLAG 0x0001
struct ip6_frag_hdr {
    u8_t _nexth;
    u8_t reserved;
    u16_t _fragment_offset;
    u32_t _identification;
} __attribute__((packed));
#define IP6_FRAG_NEXTH(h) ((h)->_nexth)
#define IP6_FRAG_MBIT(h) (lwip_ntohs((h)->_fragment_offset) & 0x1)
#define IP6_FRAG_ID(h) (lwip_ntohl((h)->_identification))
