// The stack's configuration: one interface, no threads inside the stack (the engine thread calls
// it and drives its timers), heap-backed pools, both address families compiled in.
#pragma once

#include "lwip/arch.h"

// --- System -------------------------------------------------------------------------------------
#define NO_SYS 1
#define LWIP_IPV4 1
#define LWIP_IPV6 1
#define LWIP_SINGLE_NETIF 1
#define LWIP_ETHERNET 0
#define LWIP_ARP 0
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_UDPLITE 1
#define LWIP_TCP 1
#define LWIP_ICMP 1
#define LWIP_IGMP 0
#define LWIP_IPV6_MLD 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_DNS 0
#define LWIP_NETIF_LOOPBACK 0
#define IP_FORWARD 0
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_LINK_CALLBACK 0
#define LWIP_IPV6_SCOPES 0

// --- Memory -------------------------------------------------------------------------------------
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 4U
#define PBUF_POOL_BUFSIZE 1516
#define PBUF_LINK_HLEN 14
#define PBUF_LINK_ENCAPSULATION_HLEN 0

// --- IP -----------------------------------------------------------------------------------------
#define IP_DEFAULT_TTL 255
#define ICMP_TTL IP_DEFAULT_TTL
#define RAW_TTL IP_DEFAULT_TTL
#define UDP_TTL IP_DEFAULT_TTL
#define IP_REASSEMBLY 1
#define IP_FRAG 1
#define IP_OPTIONS_ALLOWED 1
// Reassembly lifetime in seconds, kept as a deadline on sys_now() (see ip4_reass.cpp).
#define IP_REASS_MAXAGE 15
// Buffers that all datagrams under reassembly may hold together.
#define IP_REASS_MAX_PBUFS 45
#define LWIP_BROADCAST_PING 0
#define LWIP_MULTICAST_PING 0
#define IP_SOF_BROADCAST 0
#define IP_SOF_BROADCAST_RECV 0
#define LWIP_MULTICAST_TX_OPTIONS 0
#define LWIP_ICMP_ECHO_CHECK_INPUT_PBUF_LEN 1
#define LWIP_IP_HDRINCL NULL

// --- Checksums: generated in software, never verified on input ---------------------------------
#define CHECKSUM_GEN_IP 1
#define CHECKSUM_GEN_UDP 1
#define CHECKSUM_GEN_TCP 1
#define CHECKSUM_GEN_ICMP 1
#define CHECKSUM_GEN_ICMP6 1
#define CHECKSUM_CHECK_IP 0
#define CHECKSUM_CHECK_UDP 0
#define CHECKSUM_CHECK_TCP 0
#define CHECKSUM_CHECK_ICMP 0
#define CHECKSUM_CHECK_ICMP6 0
#define LWIP_CHKSUM_ALGORITHM 2

// --- Sockets-level options ----------------------------------------------------------------------
#define SO_REUSE 1

// --- UDP ----------------------------------------------------------------------------------------
#define UDP_LOCAL_PORT_RANGE_START 0xC000
#define UDP_LOCAL_PORT_RANGE_END 0xFFFF
// Upper bound of live UDP PCBs. Every captured flow costs one; a flood of new client ports is
// refused here (udp_new returns NULL) instead of exhausting memory.
#define UDP_MAX_PCBS 8192
// Upper bound of live raw PCBs (one per ICMP echo exchange), for the same reason.
#define RAW_MAX_PCBS 4096

// --- TCP: its values live in lwip/tcp_opts.h, beside the TCP code --------------------------

// --- IPv6 ---------------------------------------------------------------------------------------
#define LWIP_IPV6_NUM_ADDRESSES 3
#define LWIP_IPV6_FRAG 1
#define LWIP_IPV6_REASS 1
#define IP6_REASS_MAXAGE 60
#define IP6_REASS_MAX_PBUFS 45
#define LWIP_ND6_NUM_NEIGHBORS 10
#define LWIP_ND6_NUM_DESTINATIONS 10
#define LWIP_ND6_NUM_PREFIXES 5
#define LWIP_ND6_NUM_ROUTERS 3
#define LWIP_ND6_MAX_MULTICAST_SOLICIT 3
#define LWIP_ND6_MAX_UNICAST_SOLICIT 3
#define LWIP_ND6_REACHABLE_TIME 30000
#define LWIP_ND6_RETRANS_TIMER 1000
#define LWIP_ND6_TCP_REACHABILITY_HINTS 1
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 1
#define LWIP_ND6_QUEUEING 1
#define MEMP_NUM_ND6_QUEUE 20
#define LWIP_ICMP6_HL 255
#define LWIP_ICMP6_DATASIZE 8
#define LWIP_IPV6_MTU_DEFAULT 1280

// --- Header room of each layer -----------------------------------------------------------------
#define PBUF_IP_HLEN 40 // room for an IPv6 header
#define PBUF_TRANSPORT_HLEN 20
