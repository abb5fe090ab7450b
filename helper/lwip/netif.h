// The stack's one network interface, and at most one side interface beside it that carries only
// the PCBs bound to it. Its input goes straight to ip_input; its outputs hand finished IP packets
// to the owner (the tun device side). The flag word is 16 bits wide: the low
// byte holds the usual interface flags, the high byte the accept-any flags that let the gateway
// terminate traffic for every destination address.
#pragma once

#include "lwip/err.h"
#include "lwip/ip_addr.h"
#include "lwip/opt.h"
#include "lwip/pbuf.h"

#define NETIF_FLAG_UP 0x01U
#define NETIF_FLAG_BROADCAST 0x02U
#define NETIF_FLAG_LINK_UP 0x04U
#define NETIF_FLAG_ETHARP 0x08U
#define NETIF_FLAG_ETHERNET 0x10U
#define NETIF_FLAG_IGMP 0x20U
#define NETIF_FLAG_MLD6 0x40U
// IPv4 TCP segments, UDP datagrams and ICMP messages for any destination address are taken in.
#define NETIF_FLAG_ACCEPT_ANY_TCP 0x100U
#define NETIF_FLAG_ACCEPT_ANY_UDP 0x200U
#define NETIF_FLAG_ACCEPT_ANY_ICMP 0x400U
// The device behind the interface completes the TCP checksums of the IPv4 segments it is handed:
// the stack leaves the pseudo-header's sum in their checksum field and marks their buffers
// PBUF_FLAG_TCP_CSUM_LEFT (a tun device with checksum and segmentation offloads).
#define NETIF_FLAG_TCP_CSUM_BY_DEVICE 0x800U

#define NETIF_MAX_HWADDR_LEN 6U
#define NETIF_NO_INDEX 0
#define NETIF_NAMESIZE 6

struct netif;

typedef err_t (*netif_init_fn)(struct netif* netif);
// Takes a received IP packet; ERR_OK means it was consumed.
typedef err_t (*netif_input_fn)(struct pbuf* p, struct netif* inp);
// Sends an IPv4 packet. The packet stays the caller's: an implementation that keeps it takes a
// reference (pbuf_ref).
typedef err_t (*netif_output_fn)(struct netif* netif, struct pbuf* p, const ip4_addr_t* ipaddr);
typedef err_t (*netif_output_ip6_fn)(struct netif* netif, struct pbuf* p, const ip6_addr_t* ipaddr);
typedef err_t (*netif_linkoutput_fn)(struct netif* netif, struct pbuf* p);

struct netif {
    ip_addr_t ip_addr;
    ip_addr_t netmask;
    ip_addr_t gw;
    ip_addr_t ip6_addr[LWIP_IPV6_NUM_ADDRESSES];
    u8_t ip6_addr_state[LWIP_IPV6_NUM_ADDRESSES];
    netif_input_fn input;
    netif_output_fn output;
    netif_linkoutput_fn linkoutput;
    netif_output_ip6_fn output_ip6;
    void* state; // the owner's pointer
    u16_t mtu;
    u16_t mtu6;
    u8_t hwaddr[NETIF_MAX_HWADDR_LEN];
    u8_t hwaddr_len;
    u16_t flags;
    char name[2];
    u8_t num;
    u8_t ip6_autoconfig_enabled;
    u8_t rs_count; // IPv6 router solicitations left
};

// The one interface, NULL until netif_set_default and after it is removed.
extern struct netif* netif_default;
// The side interface beside it (netif_add_secondary), NULL while there is none.
extern struct netif* netif_secondary;

void netif_init(void);

// NULL addresses mean 0.0.0.0. Returns NULL when an interface already is the default, or when
// `init` fails.
struct netif* netif_add(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw,
                        void* state, netif_init_fn init, netif_input_fn input);
// Adds the side interface: one more interface beside the default one, never the default itself and
// without accept-any flags. It takes only packets addressed to it and carries only the PCBs bound
// to it by index (number 1, index 2); routing without a binding keeps to the default interface.
// NULL when a side interface exists, when `netif` is the default one or when `init` fails.
struct netif* netif_add_secondary(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask,
                                  const ip4_addr_t* gw, void* state, netif_init_fn init, netif_input_fn input);
struct netif* netif_add_noaddr(struct netif* netif, void* state, netif_init_fn init, netif_input_fn input);
void netif_remove(struct netif* netif);
void netif_set_default(struct netif* netif);

void netif_set_addr(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw);
void netif_set_ipaddr(struct netif* netif, const ip4_addr_t* ipaddr);
void netif_set_netmask(struct netif* netif, const ip4_addr_t* netmask);
void netif_set_gw(struct netif* netif, const ip4_addr_t* gw);

void netif_set_up(struct netif* netif);
void netif_set_down(struct netif* netif);
void netif_set_link_up(struct netif* netif);
void netif_set_link_down(struct netif* netif);
#define netif_is_up(netif) (((netif)->flags & NETIF_FLAG_UP) ? (u8_t)1 : (u8_t)0)
#define netif_is_link_up(netif) (((netif)->flags & NETIF_FLAG_LINK_UP) ? (u8_t)1 : (u8_t)0)

void netif_set_accept_any_tcp(struct netif* netif, u8_t on);
void netif_set_accept_any_udp(struct netif* netif, u8_t on);
void netif_set_accept_any_icmp(struct netif* netif, u8_t on);
void netif_set_tcp_checksum_by_device(struct netif* netif, u8_t on);

// 1 when `name` is the interface's two name characters followed by its number as one digit.
u8_t netif_name_match(const struct netif* netif, const char* name);
struct netif* netif_find(const char* name);
u8_t netif_name_to_index(const char* name);
char* netif_index_to_name(u8_t idx, char* name);
struct netif* netif_get_by_index(u8_t idx);
#define netif_get_index(netif) ((u8_t)((netif)->num + 1))
#define NETIF_SET_CHECKSUM_CTRL(netif, chksumflags)
#define NETIF_FOREACH(netif) for ((netif) = netif_default; (netif) != NULL; (netif) = NULL)

err_t netif_input(struct pbuf* p, struct netif* inp);

#define netif_ip4_addr(netif) ((const ip4_addr_t*)ip_2_ip4(&((netif)->ip_addr)))
#define netif_ip4_netmask(netif) ((const ip4_addr_t*)ip_2_ip4(&((netif)->netmask)))
#define netif_ip4_gw(netif) ((const ip4_addr_t*)ip_2_ip4(&((netif)->gw)))
#define netif_ip_addr4(netif) ((const ip_addr_t*)&((netif)->ip_addr))
#define netif_ip_netmask4(netif) ((const ip_addr_t*)&((netif)->netmask))

// --- IPv6 addresses ----------------------------------------------------------------------------
#define netif_ip_addr6(netif, i) ((const ip_addr_t*)(&((netif)->ip6_addr[i])))
#define netif_ip6_addr(netif, i) ((const ip6_addr_t*)ip_2_ip6(&((netif)->ip6_addr[i])))
#define netif_ip6_addr_state(netif, i) ((netif)->ip6_addr_state[i])
void netif_ip6_addr_set(struct netif* netif, s8_t addr_idx, const ip6_addr_t* addr6);
void netif_ip6_addr_set_parts(struct netif* netif, s8_t addr_idx, u32_t i0, u32_t i1, u32_t i2, u32_t i3);
void netif_ip6_addr_set_state(struct netif* netif, s8_t addr_idx, u8_t state);
s8_t netif_get_ip6_addr_match(struct netif* netif, const ip6_addr_t* ip6addr);
void netif_create_ip6_linklocal_address(struct netif* netif, u8_t from_mac_48bit);
err_t netif_add_ip6_address(struct netif* netif, const ip6_addr_t* ip6addr, s8_t* chosen_idx);
