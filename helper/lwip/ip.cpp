// The IP layer's entry point and the family-independent output and routing calls.
#include "lwip/ip.h"

#include "lwip/prot/ip.h"

// Splits work between IPv4 and IPv6. Input passes non-IPv6 packets to ip4_input, which fills the
// ip_data record while the upper protocols run and then clears it. The output, routing and
// source-address calls choose the family from the type of the destination, and a NULL destination
// means IPv4.
struct ip_globals ip_data;

err_t ip_input(struct pbuf* p, struct netif* inp)
{
    LWIP_ASSERT_CORE_LOCKED();
    // IPv6 is refused at the entry: the packet stays the caller's.
    if (p == NULL || p->len < 1 || IP_HDR_GET_VERSION(p->payload) == 6) {
        // Length is tested before the version because the version sits in the first payload byte.
        // Versions other than 4 and 6 pass here, and ip4_input drops them.
        return ERR_VAL;
    }
    ip4_input(p, inp);
    return ERR_OK;
}

err_t ip_output(struct pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto)
{
    if (dest != NULL && IP_IS_V6(dest)) {
        // The source is converted without a type check, so it must be NULL or of the destination's
        // family.
        return ip6_output(p, src ? ip_2_ip6(src) : NULL, ip_2_ip6(dest), ttl, tos, proto);
    }
    return ip4_output(p, src ? ip_2_ip4(src) : NULL, dest ? ip_2_ip4(dest) : NULL, ttl, tos, proto);
}

err_t ip_output_if(struct pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto,
                   struct netif* netif)
{
    if (dest != NULL && IP_IS_V6(dest)) {
        return ip6_output_if(p, src ? ip_2_ip6(src) : NULL, ip_2_ip6(dest), ttl, tos, proto, netif);
    }
    return ip4_output_if(p, src ? ip_2_ip4(src) : NULL, dest ? ip_2_ip4(dest) : NULL, ttl, tos, proto, netif);
}

err_t ip_output_if_src(struct pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto,
                       struct netif* netif)
{
    if (dest != NULL && IP_IS_V6(dest)) {
        return ip6_output_if_src(p, src ? ip_2_ip6(src) : NULL, ip_2_ip6(dest), ttl, tos, proto, netif);
    }
    return ip4_output_if_src(p, src ? ip_2_ip4(src) : NULL, dest ? ip_2_ip4(dest) : NULL, ttl, tos, proto, netif);
}

struct netif* ip_route(const ip_addr_t* src, const ip_addr_t* dest)
{
    if (dest != NULL && IP_IS_V6(dest)) {
        // An IPv4 source cannot guide an IPv6 route, so it is passed as NULL.
        return ip6_route(src && IP_IS_V6(src) ? ip_2_ip6(src) : NULL, ip_2_ip6(dest));
    }
    return ip4_route(dest ? ip_2_ip4(dest) : NULL);
}

const ip_addr_t* ip_netif_get_local_ip(struct netif* netif, const ip_addr_t* dest)
{
    if (netif == NULL) {
        return NULL;
    }
    if (dest != NULL && IP_IS_V6(dest)) {
        return ip6_select_source_address(netif, ip_2_ip6(dest));
    }
    return netif_ip_addr4(netif);
}
