// Typed address text conversions: the family is chosen from the text or the address type.
#include "lwip/ip_addr.h"

// Converts typed addresses to and from text by picking a family and handing the work to its IPv4
// or IPv6 converter, and defines the shared address of type IPADDR_TYPE_ANY.
const ip_addr_t ip_addr_any_type = IPADDR_ANY_TYPE_INIT;

int ipaddr_aton(const char* cp, ip_addr_t* addr)
{
    if (cp == NULL) {
        return 0;
    }
    for (const char* c = cp; *c != 0; c++) {
        if (*c == ':') {
            if (addr != NULL) {
                // The type is set before parsing, so text that fails as IPv6 still leaves the
                // record marked IPv6.
                IP_SET_TYPE_VAL(*addr, IPADDR_TYPE_V6);
            }
            return ip6addr_aton(cp, addr != NULL ? ip_2_ip6(addr) : NULL);
        }
        if (*c == '.') {
            break;
        }
    }
    if (addr != NULL) {
        // Zeroes the whole union and sets the IPv4 type, since the parser below receives just the
        // IPv4 member.
        ip_addr_set_zero_ip4(addr);
    }
    return ip4addr_aton(cp, addr != NULL ? ip_2_ip4(addr) : NULL);
}

char* ipaddr_ntoa(const ip_addr_t* addr)
{
    if (addr == NULL) {
        return NULL;
    }
    return IP_IS_V6(addr) ? ip6addr_ntoa(ip_2_ip6(addr)) : ip4addr_ntoa(ip_2_ip4(addr));
}

char* ipaddr_ntoa_r(const ip_addr_t* addr, char* buf, int buflen)
{
    if (addr == NULL) {
        return NULL;
    }
    return IP_IS_V6(addr) ? ip6addr_ntoa_r(ip_2_ip6(addr), buf, buflen) : ip4addr_ntoa_r(ip_2_ip4(addr), buf, buflen);
}
