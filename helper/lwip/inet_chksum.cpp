// Internet checksum (RFC 1071): 16-bit one's-complement sums over memory, pbuf chains and the
// IPv4 and IPv6 pseudo-headers.
#include "lwip/inet_chksum.h"

#include "lwip/def.h"

// Sums 16-bit words as they lie in memory. Data starting at an odd address is summed with its
// first byte as the high byte of a word; the result is byte-swapped at the end to match.
u16_t lwip_standard_chksum(const void* dataptr, int len)
{
    const u8_t* pb = (const u8_t*)dataptr;
    u32_t sum = 0;
    const bool odd = ((mem_ptr_t)pb & 1) != 0;
    u16_t t = 0;
    u8_t* pt = (u8_t*)&t;

    if (odd && len > 0) {
        // The first byte goes into the high half of a (memory-order) word.
        pt[1] = *pb++;
        len--;
    }
    while (len > 1) {
        u16_t w;
        std::memcpy(&w, pb, sizeof(w));
        sum += w;
        pb += 2;
        len -= 2;
    }
    if (len > 0) {
        // A trailing odd byte is the low half of the last word.
        pt[0] = *pb;
    }
    sum += t;
    sum = FOLD_U32T(sum);
    sum = FOLD_U32T(sum);
    if (odd) {
        sum = SWAP_BYTES_IN_WORD(sum);
    }
    return (u16_t)sum;
}

u16_t inet_chksum(const void* dataptr, u16_t len)
{
    return (u16_t) ~(unsigned int)LWIP_CHKSUM(dataptr, len);
}

u16_t inet_chksum_pbuf(struct pbuf* p)
{
    u32_t acc = 0;
    bool swapped = false;
    for (struct pbuf* q = p; q != NULL; q = q->next) {
        acc += LWIP_CHKSUM(q->payload, q->len);
        acc = FOLD_U32T(acc);
        if (q->len % 2 != 0) {
            swapped = !swapped;
            acc = SWAP_BYTES_IN_WORD(acc);
        }
    }
    if (swapped) {
        acc = SWAP_BYTES_IN_WORD(acc);
    }
    return (u16_t) ~(acc & 0xffffUL);
}

namespace {

// Sums the chain (or its first `chksum_len` bytes) onto the pseudo-header sum `acc`.
u16_t chksumPseudoBase(struct pbuf* p, u8_t proto, u16_t proto_len, u16_t chksum_len, u32_t acc)
{
    bool swapped = false;
    for (struct pbuf* q = p; q != NULL && chksum_len > 0; q = q->next) {
        u16_t chklen = q->len;
        if (chklen > chksum_len) {
            chklen = chksum_len;
        }
        acc += LWIP_CHKSUM(q->payload, chklen);
        chksum_len = (u16_t)(chksum_len - chklen);
        acc = FOLD_U32T(acc);
        if (q->len % 2 != 0) {
            swapped = !swapped;
            acc = SWAP_BYTES_IN_WORD(acc);
        }
    }
    if (swapped) {
        acc = SWAP_BYTES_IN_WORD(acc);
    }
    acc += (u32_t)lwip_htons((u16_t)proto);
    acc += (u32_t)lwip_htons(proto_len);
    acc = FOLD_U32T(acc);
    acc = FOLD_U32T(acc);
    return (u16_t) ~(acc & 0xffffUL);
}

u32_t sumIp4(const ip4_addr_t* src, const ip4_addr_t* dest)
{
    u32_t acc = 0;
    u32_t addr = ip4_addr_get_u32(src);
    acc += (addr & 0xffffUL);
    acc += ((addr >> 16) & 0xffffUL);
    addr = ip4_addr_get_u32(dest);
    acc += (addr & 0xffffUL);
    acc += ((addr >> 16) & 0xffffUL);
    acc = FOLD_U32T(acc);
    return FOLD_U32T(acc);
}

u32_t sumIp6(const ip6_addr_t* src, const ip6_addr_t* dest)
{
    u32_t acc = 0;
    for (int i = 0; i < 4; i++) {
        u32_t addr = src->addr[i];
        acc += (addr & 0xffffUL);
        acc += ((addr >> 16) & 0xffffUL);
        addr = dest->addr[i];
        acc += (addr & 0xffffUL);
        acc += ((addr >> 16) & 0xffffUL);
    }
    acc = FOLD_U32T(acc);
    return FOLD_U32T(acc);
}

} // namespace

u16_t inet_chksum_pseudo(struct pbuf* p, u8_t proto, u16_t proto_len, const ip4_addr_t* src, const ip4_addr_t* dest)
{
    return chksumPseudoBase(p, proto, proto_len, proto_len, sumIp4(src, dest));
}

u16_t inet_chksum_pseudo_partial(struct pbuf* p, u8_t proto, u16_t proto_len, u16_t chksum_len, const ip4_addr_t* src,
                                 const ip4_addr_t* dest)
{
    return chksumPseudoBase(p, proto, proto_len, chksum_len, sumIp4(src, dest));
}

u16_t ip6_chksum_pseudo(struct pbuf* p, u8_t proto, u16_t proto_len, const ip6_addr_t* src, const ip6_addr_t* dest)
{
    return chksumPseudoBase(p, proto, proto_len, proto_len, sumIp6(src, dest));
}

u16_t ip6_chksum_pseudo_partial(struct pbuf* p, u8_t proto, u16_t proto_len, u16_t chksum_len, const ip6_addr_t* src,
                                const ip6_addr_t* dest)
{
    return chksumPseudoBase(p, proto, proto_len, chksum_len, sumIp6(src, dest));
}

u16_t ip_chksum_pseudo(struct pbuf* p, u8_t proto, u16_t proto_len, const ip_addr_t* src, const ip_addr_t* dest)
{
    if (IP_IS_V6(dest)) {
        return ip6_chksum_pseudo(p, proto, proto_len, ip_2_ip6(src), ip_2_ip6(dest));
    }
    return inet_chksum_pseudo(p, proto, proto_len, ip_2_ip4(src), ip_2_ip4(dest));
}

u16_t ip_chksum_pseudo_partial(struct pbuf* p, u8_t proto, u16_t proto_len, u16_t chksum_len, const ip_addr_t* src,
                               const ip_addr_t* dest)
{
    if (IP_IS_V6(dest)) {
        return ip6_chksum_pseudo_partial(p, proto, proto_len, chksum_len, ip_2_ip6(src), ip_2_ip6(dest));
    }
    return inet_chksum_pseudo_partial(p, proto, proto_len, chksum_len, ip_2_ip4(src), ip_2_ip4(dest));
}
