// ICMPv6: echo responder and error messages.
#pragma once

#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/icmp6.h"

// Takes in ICMPv6 messages arriving on an interface and raises errors about a given packet, with
// one variant whose addresses come from the caller instead.
void icmp6_input(struct pbuf* p, struct netif* inp);
void icmp6_dest_unreach(struct pbuf* p, enum icmp6_dur_code c);
void icmp6_time_exceeded(struct pbuf* p, enum icmp6_te_code c);
void icmp6_time_exceeded_with_addrs(struct pbuf* p, enum icmp6_te_code c, const ip6_addr_t* src_addr,
                                    const ip6_addr_t* dest_addr);
void icmp6_param_problem(struct pbuf* p, enum icmp6_pp_code c, const void* pointer);
