// IPv4 address tests and text conversions (the dotted forms of inet_aton: one to four parts,
// each decimal, octal with a leading 0 or hexadecimal with 0x).
#include <cctype>
#include <cstdio>

#include "lwip/ip_addr.h"
#include "lwip/netif.h"

// Classifies IPv4 addresses and netmasks and converts addresses to and from dotted text. Addresses
// are held in network byte order, so mask tests work on them directly, while parsing and the
// netmask check work in host order and swap at the edge. ipaddr_addr and ip4addr_ntoa are thin
// wrappers over the aton and ntoa_r forms.
const ip_addr_t ip_addr_any = IPADDR4_INIT(IPADDR_ANY);
const ip_addr_t ip_addr_broadcast = IPADDR4_INIT(IPADDR_BROADCAST);

u8_t ip4_addr_isbroadcast_u32(u32_t addr, const struct netif* netif)
{
    ip4_addr_t ipaddr;
    ip4_addr_set_u32(&ipaddr, addr);
    if (~addr == IPADDR_ANY || addr == IPADDR_ANY) {
        return 1;
    }
    if (netif == NULL || (netif->flags & NETIF_FLAG_BROADCAST) == 0) {
        return 0;
    }
    if (addr == ip4_addr_get_u32(netif_ip4_addr(netif))) {
        return 0;
    }
    if (ip4_addr_netcmp(&ipaddr, netif_ip4_addr(netif), netif_ip4_netmask(netif)) &&
        ((addr & ~ip4_addr_get_u32(netif_ip4_netmask(netif))) ==
         (IPADDR_BROADCAST & ~ip4_addr_get_u32(netif_ip4_netmask(netif))))) {
        return 1;
    }
    return 0;
}

u8_t ip4_addr_netmask_valid(u32_t netmask)
{
    u32_t nm_hostorder = lwip_htonl(netmask);
    u32_t mask;
    // First the leading ones, then only zeros.
    for (mask = 1UL << 31; mask != 0; mask >>= 1) {
        if ((nm_hostorder & mask) == 0) {
            break;
        }
    }
    for (; mask != 0; mask >>= 1) {
        if ((nm_hostorder & mask) != 0) {
            return 0;
        }
    }
    return 1;
}

u32_t ipaddr_addr(const char* cp)
{
    ip4_addr_t val;
    if (ip4addr_aton(cp, &val)) {
        return ip4_addr_get_u32(&val);
    }
    return IPADDR_NONE;
}

int ip4addr_aton(const char* cp, ip4_addr_t* addr)
{
    if (cp == NULL) {
        return 0;
    }
    u32_t parts[4];
    u32_t* pp = parts;
    char c = *cp;
    u32_t val = 0;
    for (;;) {
        // Each part must open with a digit, which rejects empty text, "1..2" and a trailing dot.
        if (!std::isdigit((unsigned char)c)) {
            return 0;
        }
        val = 0;
        u32_t base = 10;
        if (c == '0') {
            c = *++cp;
            if (c == 'x' || c == 'X') {
                base = 16;
                c = *++cp;
            } else {
                base = 8;
            }
        }
        for (;;) {
            if (std::isdigit((unsigned char)c)) {
                if (base == 8 && (u32_t)(c - '0') >= 8) {
                    // An 8 or 9 ends an octal part, and the trailing-character test then rejects
                    // text such as "08".
                    break;
                }
                val = (val * base) + (u32_t)(c - '0');
                c = *++cp;
            } else if (base == 16 && std::isxdigit((unsigned char)c)) {
                val = (val << 4) | (u32_t)(c + 10 - (std::islower((unsigned char)c) ? 'a' : 'A'));
                c = *++cp;
            } else {
                break;
            }
        }
        if (c == '.') {
            // Three parts are already stored, so a further dot would start a fifth.
            if (pp >= parts + 3) {
                return 0;
            }
            *pp++ = val;
            c = *++cp;
        } else {
            break;
        }
    }
    // Parsing stops at whitespace, and what follows it is ignored.
    if (c != '\0' && !std::isspace((unsigned char)c)) {
        return 0;
    }
    switch (pp - parts + 1) {
    case 1: // a: 32 bits
        break;
    case 2: // a.b: 8.24 bits
        if (val > 0xffffffUL || parts[0] > 0xff) {
            return 0;
        }
        val |= parts[0] << 24;
        break;
    case 3: // a.b.c: 8.8.16 bits
        if (val > 0xffff || parts[0] > 0xff || parts[1] > 0xff) {
            return 0;
        }
        val |= (parts[0] << 24) | (parts[1] << 16);
        break;
    case 4: // a.b.c.d: 8.8.8.8 bits
        if (val > 0xff || parts[0] > 0xff || parts[1] > 0xff || parts[2] > 0xff) {
            return 0;
        }
        val |= (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8);
        break;
    default:
        return 0;
    }
    // A NULL addr makes the call a pure syntax check.
    if (addr) {
        ip4_addr_set_u32(addr, lwip_htonl(val));
    }
    return 1;
}

char* ip4addr_ntoa(const ip4_addr_t* addr)
{
    // One buffer is shared by all callers, so the next call overwrites the text.
    static char str[IP4ADDR_STRLEN_MAX];
    return ip4addr_ntoa_r(addr, str, IP4ADDR_STRLEN_MAX);
}

char* ip4addr_ntoa_r(const ip4_addr_t* addr, char* buf, int buflen)
{
    if (addr == NULL || buf == NULL || buflen <= 0) {
        return NULL;
    }
    const u8_t* b = (const u8_t*)&addr->addr;
    char text[IP4ADDR_STRLEN_MAX];
    const int n = std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (n < 0 || n >= buflen) {
        return NULL;
    }
    std::memcpy(buf, text, (size_t)n + 1);
    return buf;
}
