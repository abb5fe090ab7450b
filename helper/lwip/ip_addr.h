// Address records of the stack: IPv4 and IPv6 addresses, and the typed address every PCB holds.
// Addresses are kept in network byte order.
#pragma once

#include "lwip/def.h"
#include "lwip/opt.h"

// Defines plain IPv4 and IPv6 addresses and a tagged record that holds either, with macros to
// build, copy, compare and classify them. The typed macros read the tag, then pass a pointer to
// the matching union member to the macro of that family. Everything works on words already in
// network order, so the range tests swap their constants and leave the address alone. Most of it
// is macros, which may evaluate an argument more than once, so arguments should have no side
// effects.
struct ip4_addr {
    u32_t addr;
};
typedef struct ip4_addr ip4_addr_t;

// Four 32-bit words with the leading one first: 2001:db8::1 has 0x20010db8 in addr[0] and 1 in
// addr[3], each swapped to network order. There is no zone field, so a link-local address does not
// say which interface it belongs to.
struct ip6_addr {
    u32_t addr[4];
};
typedef struct ip6_addr ip6_addr_t;

// IPADDR_TYPE_ANY is neither IPv4 nor IPv6 to the type tests below. Code that asks only whether an
// address is IPv6 therefore handles it in its IPv4 branch.
enum lwip_ip_addr_type { IPADDR_TYPE_V4 = 0U, IPADDR_TYPE_V6 = 6U, IPADDR_TYPE_ANY = 46U };

// The tag says which union member is meaningful. Code that writes an address of another family
// must set the tag too, or later reads take the wrong branch.
typedef struct ip_addr {
    union {
        // Must stay the first member: the brace initializers below fill the union through it.
        ip6_addr_t ip6;
        // Shares its storage with ip6.addr[0], which is how an initializer that writes the first
        // IPv6 word also sets the IPv4 address.
        ip4_addr_t ip4;
    } u_addr;
    u8_t type; // lwip_ip_addr_type
} ip_addr_t;

// --- IPv4 ---------------------------------------------------------------------------------------
#define IPADDR_NONE ((u32_t)0xffffffffUL)
// Written in host order, unlike the addr fields, so it has to go through a byte swap such as
// PP_HTONL before it is stored or compared. IPADDR_ANY and IPADDR_BROADCAST read the same in both
// orders.
#define IPADDR_LOOPBACK ((u32_t)0x7f000001UL)
#define IPADDR_ANY ((u32_t)0x00000000UL)
#define IPADDR_BROADCAST ((u32_t)0xffffffffUL)
#define IP4ADDR_STRLEN_MAX 16

// Takes the four parts in reading order and does the swap itself: 192, 168, 1, 10 becomes
// 0xc0a8010a and is then stored in network order.
#define IP4_ADDR(ipaddr, a, b, c, d) (ipaddr)->addr = PP_HTONL(LWIP_MAKEU32(a, b, c, d))
// Takes the structs themselves, whereas ip4_addr_set takes pointers and turns a null source into
// 0.0.0.0.
#define ip4_addr_copy(dest, src) ((dest).addr = (src).addr)
#define ip4_addr_set(dest, src) ((dest)->addr = ((src) == NULL ? 0 : (src)->addr))
#define ip4_addr_set_zero(ipaddr) ((ipaddr)->addr = 0)
#define ip4_addr_set_any(ipaddr) ((ipaddr)->addr = IPADDR_ANY)
// No swap is done here or in ip4_addr_get_u32, so the value must already be in network order.
#define ip4_addr_set_u32(dest_ipaddr, src_u32) ((dest_ipaddr)->addr = (src_u32))
#define ip4_addr_get_u32(src_ipaddr) ((src_ipaddr)->addr)
#define ip4_addr_cmp(addr1, addr2) ((addr1)->addr == (addr2)->addr)
#define ip4_addr_isany_val(addr1) ((addr1).addr == IPADDR_ANY)
// A null pointer counts as the any address, which lets callers pass NULL for "not specified". The
// _val form takes the struct and has no such check.
#define ip4_addr_isany(addr1) ((addr1) == NULL || ip4_addr_isany_val(*(addr1)))
#define ip4_addr_netcmp(addr1, addr2, mask) (((addr1)->addr & (mask)->addr) == ((addr2)->addr & (mask)->addr))
#define ip4_addr_ismulticast(addr1) (((addr1)->addr & PP_HTONL(0xf0000000UL)) == PP_HTONL(0xe0000000UL))
#define ip4_addr_islinklocal(addr1) (((addr1)->addr & PP_HTONL(0xffff0000UL)) == PP_HTONL(0xa9fe0000UL))
#define ip4_addr_isloopback(addr1) (((addr1)->addr & PP_HTONL(0xff000000UL)) == PP_HTONL(0x7f000000UL))

struct netif;
u8_t ip4_addr_isbroadcast_u32(u32_t addr, const struct netif* netif);
// Reads the address through the pointer before the call, so addr1 must not be null.
#define ip4_addr_isbroadcast(addr1, netif) ip4_addr_isbroadcast_u32((addr1)->addr, netif)
u8_t ip4_addr_netmask_valid(u32_t netmask);

u32_t ipaddr_addr(const char* cp);
// ipaddr_aton passes a null addr through when its own caller gave none, so null has to remain an
// accepted argument here and in ip6addr_aton.
int ip4addr_aton(const char* cp, ip4_addr_t* addr);
char* ip4addr_ntoa(const ip4_addr_t* addr);
char* ip4addr_ntoa_r(const ip4_addr_t* addr, char* buf, int buflen);

// --- IPv6 ---------------------------------------------------------------------------------------
#define IP6ADDR_STRLEN_MAX 46

// Stores the words as given, so callers swap them first, unlike with IP4_ADDR. The do/while
// wrapper makes the four assignments one statement, so the macro also works as the body of an if
// without braces.
#define IP6_ADDR(ip6addr, i0, i1, i2, i3)                                                                              \
    do {                                                                                                               \
        (ip6addr)->addr[0] = (i0);                                                                                     \
        (ip6addr)->addr[1] = (i1);                                                                                     \
        (ip6addr)->addr[2] = (i2);                                                                                     \
        (ip6addr)->addr[3] = (i3);                                                                                     \
    } while (0)
#define ip6_addr_copy(dest, src) ((dest) = (src))
// A null source gives the all-zero address; otherwise all four words are copied.
#define ip6_addr_set(dest, src)                                                                                        \
    do {                                                                                                               \
        if ((src) == NULL) {                                                                                           \
            ip6_addr_set_zero(dest);                                                                                   \
        } else {                                                                                                       \
            *(dest) = *(src);                                                                                          \
        }                                                                                                              \
    } while (0)
#define ip6_addr_set_zero(ip6addr) std::memset((ip6addr), 0, sizeof(ip6_addr_t))
#define ip6_addr_set_any(ip6addr) ip6_addr_set_zero(ip6addr)
#define ip6_addr_cmp(addr1, addr2)                                                                                     \
    (((addr1)->addr[0] == (addr2)->addr[0]) && ((addr1)->addr[1] == (addr2)->addr[1]) &&                               \
     ((addr1)->addr[2] == (addr2)->addr[2]) && ((addr1)->addr[3] == (addr2)->addr[3]))
// Identical to the plain comparison because ip6_addr carries no zone to ignore.
#define ip6_addr_cmp_zoneless(addr1, addr2) ip6_addr_cmp(addr1, addr2)
// Compares the first 64 bits, so the prefix length is fixed at /64: 2001:db8:0:1::5 and
// 2001:db8:0:1::9 match, 2001:db8:0:2::5 does not.
#define ip6_addr_netcmp(addr1, addr2) (((addr1)->addr[0] == (addr2)->addr[0]) && ((addr1)->addr[1] == (addr2)->addr[1]))
#define ip6_addr_isany_val(addr1)                                                                                      \
    (((addr1).addr[0] == 0) && ((addr1).addr[1] == 0) && ((addr1).addr[2] == 0) && ((addr1).addr[3] == 0))
// Null counts as the any address, as in ip4_addr_isany.
#define ip6_addr_isany(addr1) (((addr1) == NULL) || ip6_addr_isany_val(*(addr1)))
// Only ::1 matches; IPv6 has a single loopback address, not a range like IPv4.
#define ip6_addr_isloopback(addr1)                                                                                     \
    (((addr1)->addr[0] == 0) && ((addr1)->addr[1] == 0) && ((addr1)->addr[2] == 0) &&                                  \
     ((addr1)->addr[3] == PP_HTONL(0x00000001UL)))
// Tests the top three bits for 001, the range 2000::/3, so first groups from 2000 to 3fff match.
#define ip6_addr_isglobal(addr1) (((addr1)->addr[0] & PP_HTONL(0xe0000000UL)) == PP_HTONL(0x20000000UL))
// The mask keeps ten bits, so first groups from fe80 to febf match (fe80::/10).
#define ip6_addr_islinklocal(addr1) (((addr1)->addr[0] & PP_HTONL(0xffc00000UL)) == PP_HTONL(0xfe800000UL))
// Also a ten-bit test, next to the link-local range: first groups fec0 to feff.
#define ip6_addr_issitelocal(addr1) (((addr1)->addr[0] & PP_HTONL(0xffc00000UL)) == PP_HTONL(0xfec00000UL))
// Seven bits are compared, so both fc00::/8 and fd00::/8 match.
#define ip6_addr_isuniquelocal(addr1) (((addr1)->addr[0] & PP_HTONL(0xfe000000UL)) == PP_HTONL(0xfc000000UL))
#define ip6_addr_ismulticast(addr1) (((addr1)->addr[0] & PP_HTONL(0xff000000UL)) == PP_HTONL(0xff000000UL))
// Brings the first word to host order, moves its upper 16 bits down and keeps the low four: ff02
// gives 2, ff05 gives 5. The result has meaning only for an address that passes
// ip6_addr_ismulticast.
#define ip6_addr_multicast_scope(addr1) ((lwip_htonl((addr1)->addr[0]) >> 16) & 0xf)
// Matches ff02::1 exactly; the same group in another scope, such as ff01::1, does not.
#define ip6_addr_isallnodes_linklocal(addr1)                                                                           \
    (((addr1)->addr[0] == PP_HTONL(0xff020000UL)) && ((addr1)->addr[1] == 0UL) && ((addr1)->addr[2] == 0UL) &&         \
     ((addr1)->addr[3] == PP_HTONL(0x00000001UL)))
// Looks for the form ff02::1:ffXX:XXXX, where the low 24 bits are left out of the test because
// they come from the address being resolved.
#define ip6_addr_issolicitednode(addr1)                                                                                \
    (((addr1)->addr[0] == PP_HTONL(0xff020000UL)) && ((addr1)->addr[2] == PP_HTONL(0x00000001UL)) &&                   \
     (((addr1)->addr[3] & PP_HTONL(0xff000000UL)) == PP_HTONL(0xff000000UL)))
// Builds the group for neighbor discovery from the last word of a unicast address, given in
// network order. The OR forces the top byte to ff and keeps the low 24 bits: a last word of
// 0xfe123456 becomes 0xff123456, giving ff02::1:ff12:3456.
#define ip6_addr_set_solicitednode(ip6addr, if_id)                                                                     \
    do {                                                                                                               \
        (ip6addr)->addr[0] = PP_HTONL(0xff020000UL);                                                                   \
        (ip6addr)->addr[1] = 0;                                                                                        \
        (ip6addr)->addr[2] = PP_HTONL(0x00000001UL);                                                                   \
        (ip6addr)->addr[3] = (PP_HTONL(0xff000000UL) | (if_id));                                                       \
    } while (0)
#define ip6_addr_set_allnodes_linklocal(ip6addr) IP6_ADDR(ip6addr, PP_HTONL(0xff020000UL), 0, 0, PP_HTONL(0x00000001UL))
// Produces ff02::2, which differs from the all-nodes group ff02::1 only in the last word.
#define ip6_addr_set_allrouters_linklocal(ip6addr)                                                                     \
    IP6_ADDR(ip6addr, PP_HTONL(0xff020000UL), 0, 0, PP_HTONL(0x00000002UL))

// Address states of an interface's IPv6 slots.
#define IP6_ADDR_INVALID 0x00
// Bit 3 marks an address still under duplicate address detection, and the three bits below it hold
// a count from 0 to 7. None of the other states uses bit 3, so it can be tested alone.
#define IP6_ADDR_TENTATIVE 0x08
#define IP6_ADDR_TENTATIVE_1 0x09
#define IP6_ADDR_TENTATIVE_2 0x0a
#define IP6_ADDR_TENTATIVE_3 0x0b
#define IP6_ADDR_TENTATIVE_4 0x0c
#define IP6_ADDR_TENTATIVE_5 0x0d
#define IP6_ADDR_TENTATIVE_6 0x0e
#define IP6_ADDR_TENTATIVE_7 0x0f
// This bit is shared by the usable states, which is why ip6_addr_isvalid tests the bit and not the
// whole value.
#define IP6_ADDR_VALID 0x10
// Contains the valid bit: 0x30 & 0x10 is non-zero, so a preferred address is also valid.
#define IP6_ADDR_PREFERRED 0x30
// Same value as IP6_ADDR_VALID: an address that is valid without the preferred bit is a deprecated
// one, and the two names cannot be told apart at run time.
#define IP6_ADDR_DEPRECATED 0x10
// Has neither the valid nor the tentative bit, so both of those tests reject it. It is not equal
// to IP6_ADDR_INVALID either, so ip6_addr_isinvalid is false for it.
#define IP6_ADDR_DUPLICATED 0x40
// Extracts the count from a tentative state: 0x0b & 0x07 is 3.
#define IP6_ADDR_TENTATIVE_COUNT_MASK 0x07
#define ip6_addr_isinvalid(addr_state) ((addr_state) == IP6_ADDR_INVALID)
// Yields 0x08 or 0, not 1 or 0, so use it as a condition and do not compare it with 1.
// ip6_addr_isvalid likewise yields 0x10 or 0.
#define ip6_addr_istentative(addr_state) ((addr_state)&IP6_ADDR_TENTATIVE)
#define ip6_addr_isvalid(addr_state) ((addr_state)&IP6_ADDR_VALID)
#define ip6_addr_ispreferred(addr_state) ((addr_state) == IP6_ADDR_PREFERRED)
#define ip6_addr_isduplicated(addr_state) ((addr_state) == IP6_ADDR_DUPLICATED)

int ip6addr_aton(const char* cp, ip6_addr_t* addr);
char* ip6addr_ntoa(const ip6_addr_t* addr);
char* ip6addr_ntoa_r(const ip6_addr_t* addr, char* buf, int buflen);

// --- Typed addresses ----------------------------------------------------------------------------
#define IPADDR4_INIT(u32val)                                                                                           \
    {                                                                                                                  \
        {{{u32val, 0ul, 0ul, 0ul}}}, IPADDR_TYPE_V4                                                                    \
    }
// The arguments are in reading order and the swap is a constant expression, so this can initialize
// a static object.
#define IPADDR4_INIT_BYTES(a, b, c, d) IPADDR4_INIT(PP_HTONL(LWIP_MAKEU32(a, b, c, d)))
// The four words must already be in network order. The nested braces go through the record, the
// union, the ip6 member and its array.
#define IPADDR6_INIT(a, b, c, d)                                                                                       \
    {                                                                                                                  \
        {{{a, b, c, d}}}, IPADDR_TYPE_V6                                                                               \
    }
// All-zero address with the type that accepts both families, as used for ip_addr_any_type.
#define IPADDR_ANY_TYPE_INIT                                                                                           \
    {                                                                                                                  \
        {{{0ul, 0ul, 0ul, 0ul}}}, IPADDR_TYPE_ANY                                                                      \
    }

// Reads through the pointer with no null check; the IP_IS_V4 and IP_IS_V6 tests add one.
#define IP_GET_TYPE(ipaddr) ((ipaddr)->type)
// The _VAL forms take the record itself, not a pointer to it, and apply & to their argument, so
// they need an object or a dereferenced pointer.
#define IP_IS_ANY_TYPE_VAL(ipaddr) (IP_GET_TYPE(&ipaddr) == IPADDR_TYPE_ANY)
#define IP_IS_V4_VAL(ipaddr) (IP_GET_TYPE(&ipaddr) == IPADDR_TYPE_V4)
#define IP_IS_V6_VAL(ipaddr) (IP_GET_TYPE(&ipaddr) == IPADDR_TYPE_V6)
// A null address counts as IPv4, and IP_IS_V6 is false for it, so the two agree. They are not
// opposites, though: both are false for IPADDR_TYPE_ANY.
#define IP_IS_V4(ipaddr) (((ipaddr) == NULL) || IP_IS_V4_VAL(*(ipaddr)))
#define IP_IS_V6(ipaddr) (((ipaddr) != NULL) && IP_IS_V6_VAL(*(ipaddr)))
// Changes only the tag; the stored words stay as they are and are read as the new family from then
// on.
#define IP_SET_TYPE_VAL(ipaddr, iptype) ((ipaddr).type = (iptype))
#define IP_SET_TYPE(ipaddr, iptype)                                                                                    \
    do {                                                                                                               \
        if ((ipaddr) != NULL) {                                                                                        \
            IP_SET_TYPE_VAL(*(ipaddr), iptype);                                                                        \
        }                                                                                                              \
    } while (0)
#define IP_ADDR_PCB_VERSION_MATCH(pcb, ipaddr)                                                                         \
    (IP_GET_TYPE(&(pcb)->local_ip) == IPADDR_TYPE_ANY || IP_GET_TYPE(&(pcb)->local_ip) == IP_GET_TYPE(ipaddr))
// Gives the ANY type no special treatment: such a PCB matches only an address that is itself of
// type ANY.
#define IP_ADDR_PCB_VERSION_MATCH_EXACT(pcb, ipaddr) (IP_GET_TYPE(&(pcb)->local_ip) == IP_GET_TYPE(ipaddr))

// Just forms a pointer to the union member and does not check the type, so the caller must know
// which family is stored. The same goes for ip_2_ip6.
#define ip_2_ip4(ipaddr) (&((ipaddr)->u_addr.ip4))
#define ip_2_ip6(ipaddr) (&((ipaddr)->u_addr.ip6))
// Words 1 to 3 are cleared so that no part of an earlier IPv6 address remains in the record.
#define IP_ADDR4(ipaddr, a, b, c, d)                                                                                   \
    do {                                                                                                               \
        IP4_ADDR(ip_2_ip4(ipaddr), a, b, c, d);                                                                        \
        (ipaddr)->u_addr.ip6.addr[1] = (ipaddr)->u_addr.ip6.addr[2] = (ipaddr)->u_addr.ip6.addr[3] = 0;                \
        IP_SET_TYPE_VAL(*(ipaddr), IPADDR_TYPE_V4);                                                                    \
    } while (0)
// Words must be in network order, as for IP6_ADDR; all four are overwritten, so nothing needs
// clearing first.
#define IP_ADDR6(ipaddr, i0, i1, i2, i3)                                                                               \
    do {                                                                                                               \
        IP6_ADDR(ip_2_ip6(ipaddr), i0, i1, i2, i3);                                                                    \
        IP_SET_TYPE_VAL(*(ipaddr), IPADDR_TYPE_V6);                                                                    \
    } while (0)

// Copies the whole record, type included. Both arguments are records, not pointers.
#define ip_addr_copy(dest, src) ((dest) = (src))
// Here src is a plain ip4_addr_t. The record is cleared before src is read, so src must not lie
// inside dest.
#define ip_addr_copy_from_ip4(dest, src)                                                                               \
    do {                                                                                                               \
        std::memset(&(dest), 0, sizeof(ip_addr_t));                                                                    \
        ip4_addr_copy(*ip_2_ip4(&(dest)), src);                                                                        \
        IP_SET_TYPE_VAL(dest, IPADDR_TYPE_V4);                                                                         \
    } while (0)
// No clearing is needed, since the IPv6 address fills the whole union.
#define ip_addr_copy_from_ip6(dest, src)                                                                               \
    do {                                                                                                               \
        ip6_addr_copy(*ip_2_ip6(&(dest)), src);                                                                        \
        IP_SET_TYPE_VAL(dest, IPADDR_TYPE_V6);                                                                         \
    } while (0)
#define ip_addr_set(dest, src)                                                                                         \
    do {                                                                                                               \
        if ((src) == NULL) {                                                                                           \
            ip_addr_set_zero_ip4(dest);                                                                                \
        } else {                                                                                                       \
            *(dest) = *(src);                                                                                          \
        }                                                                                                              \
    } while (0)
#define ip_addr_set_ipaddr(dest, src) ip_addr_set(dest, src)
// Also sets the type to V4, so zeroing an IPv6 record changes its family. Use ip_addr_set_zero_ip6
// to get :: instead.
#define ip_addr_set_zero(ipaddr)                                                                                       \
    do {                                                                                                               \
        std::memset(&(ipaddr)->u_addr, 0, sizeof((ipaddr)->u_addr));                                                   \
        IP_SET_TYPE_VAL(*(ipaddr), IPADDR_TYPE_V4);                                                                    \
    } while (0)
#define ip_addr_set_zero_ip4(ipaddr) ip_addr_set_zero(ipaddr)
#define ip_addr_set_zero_ip6(ipaddr)                                                                                   \
    do {                                                                                                               \
        std::memset(&(ipaddr)->u_addr, 0, sizeof((ipaddr)->u_addr));                                                   \
        IP_SET_TYPE_VAL(*(ipaddr), IPADDR_TYPE_V6);                                                                    \
    } while (0)
#define ip_addr_set_any(is_ipv6, ipaddr)                                                                               \
    do {                                                                                                               \
        if (is_ipv6) {                                                                                                 \
            ip_addr_set_zero_ip6(ipaddr);                                                                              \
        } else {                                                                                                       \
            ip_addr_set_zero_ip4(ipaddr);                                                                              \
        }                                                                                                              \
    } while (0)
// Same as ip_addr_set_any, but takes the record instead of a pointer.
#define ip_addr_set_any_val(is_ipv6, ipaddr) ip_addr_set_any(is_ipv6, &(ipaddr))
// Gives ::1 or 127.0.0.1. The IPv6 word needs its explicit swap, while IP_ADDR4 swaps internally.
#define ip_addr_set_loopback(is_ipv6, ipaddr)                                                                          \
    do {                                                                                                               \
        if (is_ipv6) {                                                                                                 \
            IP_ADDR6(ipaddr, 0, 0, 0, PP_HTONL(1UL));                                                                  \
        } else {                                                                                                       \
            IP_ADDR4(ipaddr, 127, 0, 0, 1);                                                                            \
        }                                                                                                              \
    } while (0)
// val is in network order. The record is zeroed before val is evaluated, so val must not be an
// expression that reads the same record.
#define ip_addr_set_ip4_u32(ipaddr, val)                                                                               \
    do {                                                                                                               \
        ip_addr_set_zero_ip4(ipaddr);                                                                                  \
        ip4_addr_set_u32(ip_2_ip4(ipaddr), val);                                                                       \
    } while (0)
#define ip_addr_set_ip4_u32_val(ipaddr, val) ip_addr_set_ip4_u32(&(ipaddr), val)
#define ip_addr_get_ip4_u32(ipaddr) (((ipaddr) && IP_IS_V4(ipaddr)) ? ip4_addr_get_u32(ip_2_ip4(ipaddr)) : 0)

// Equal when both the type and the value agree.
inline bool ip_addr_cmp(const ip_addr_t* addr1, const ip_addr_t* addr2)
{
    if (IP_GET_TYPE(addr1) != IP_GET_TYPE(addr2)) {
        return false;
    }
    // Two ANY-type addresses take the IPv4 branch, so only their first word is compared.
    return IP_IS_V6_VAL(*addr1) ? ip6_addr_cmp(ip_2_ip6(addr1), ip_2_ip6(addr2))
                                : ip4_addr_cmp(ip_2_ip4(addr1), ip_2_ip4(addr2));
}
#define ip_addr_cmp_zoneless(addr1, addr2) ip_addr_cmp(addr1, addr2)
inline bool ip_addr_isany(const ip_addr_t* ipaddr)
{
    // Null is tested first because IP_IS_V6_VAL dereferences the pointer. An ANY-type address goes
    // through the IPv4 test, so ip_addr_any_type counts as any.
    return ipaddr == NULL ||
           (IP_IS_V6_VAL(*ipaddr) ? ip6_addr_isany(ip_2_ip6(ipaddr)) : ip4_addr_isany(ip_2_ip4(ipaddr)));
}
// Takes a record, so there is no null case to handle.
#define ip_addr_isany_val(ipaddr)                                                                                      \
    (IP_IS_V6_VAL(ipaddr) ? ip6_addr_isany_val(*ip_2_ip6(&(ipaddr))) : ip4_addr_isany_val(*ip_2_ip4(&(ipaddr))))
// Null is treated as IPv4 by IP_IS_V6, and the IPv4 branch then reads the address, so callers must
// pass a non-null pointer. The loopback and link-local tests below work the same way.
#define ip_addr_ismulticast(ipaddr)                                                                                    \
    (IP_IS_V6(ipaddr) ? ip6_addr_ismulticast(ip_2_ip6(ipaddr)) : ip4_addr_ismulticast(ip_2_ip4(ipaddr)))
#define ip_addr_isloopback(ipaddr)                                                                                     \
    (IP_IS_V6(ipaddr) ? ip6_addr_isloopback(ip_2_ip6(ipaddr)) : ip4_addr_isloopback(ip_2_ip4(ipaddr)))
#define ip_addr_islinklocal(ipaddr)                                                                                    \
    (IP_IS_V6(ipaddr) ? ip6_addr_islinklocal(ip_2_ip6(ipaddr)) : ip4_addr_islinklocal(ip_2_ip4(ipaddr)))
// IPv6 has no broadcast, so its answer is a constant 0 and netif goes unused.
#define ip_addr_isbroadcast(ipaddr, netif) (IP_IS_V6(ipaddr) ? 0 : ip4_addr_isbroadcast(ip_2_ip4(ipaddr), netif))
// The mask is a plain IPv4 mask, not a typed address. Two IPv6 addresses give 0; compare their
// prefixes with ip6_addr_netcmp.
#define ip_addr_netcmp(addr1, addr2, mask)                                                                             \
    ((IP_IS_V6(addr1) && IP_IS_V6(addr2)) ? 0 : ip4_addr_netcmp(ip_2_ip4(addr1), ip_2_ip4(addr2), mask))

// These are shared const objects, and the macros below hand out pointers to them, so they must be
// copied before being changed.
extern const ip_addr_t ip_addr_any;
extern const ip_addr_t ip_addr_broadcast;
extern const ip_addr_t ip6_addr_any;
#define IP4_ADDR_ANY (&ip_addr_any)
// Points at the IPv4 member for functions that take ip4_addr_t, while IP4_ADDR_ANY points at the
// typed record. IP6_ADDR_ANY6 and IP6_ADDR_ANY differ in the same way.
#define IP4_ADDR_ANY4 (ip_2_ip4(&ip_addr_any))
#define IP4_ADDR_BROADCAST (&ip_addr_broadcast)
#define IP6_ADDR_ANY (&ip6_addr_any)
#define IP6_ADDR_ANY6 (ip_2_ip6(&ip6_addr_any))
extern const ip_addr_t ip_addr_any_type;
// A PCB whose local address is a copy of this one passes IP_ADDR_PCB_VERSION_MATCH for both
// families.
#define IP_ANY_TYPE (&ip_addr_any_type)
// Despite the general name this is the IPv4 wildcard; use IP_ANY_TYPE to cover IPv6 as well.
#define IP_ADDR_ANY IP4_ADDR_ANY
#define IP_ADDR_BROADCAST IP4_ADDR_BROADCAST

// The IPv6 length is the larger of the two (46 against 16), so one buffer of this size suits
// either family.
#define IPADDR_STRLEN_MAX IP6ADDR_STRLEN_MAX
// Text with a ':' before any '.' is read as IPv6, other text as IPv4. 1 on success, 0 otherwise.
int ipaddr_aton(const char* cp, ip_addr_t* addr);
// Returns null for a null address. An ANY-type address is formatted by the IPv4 converter.
char* ipaddr_ntoa(const ip_addr_t* addr);
// Uses the caller's buffer and passes buflen on to the converter of the chosen family; a null
// address returns null and leaves buf untouched.
char* ipaddr_ntoa_r(const ip_addr_t* addr, char* buf, int buflen);
