// Indexes beside the UDP PCB list. A gateway holds one PCB per flow, thousands of them bound to the
// same server address and port, so nothing on the per-datagram or per-flow path may walk the list:
// - demultiplexing: PCBs bound to a specific local address and connected to a specific remote one
//   sit in a four-tuple index; the rest (wildcard ends, unconnected) in an index by local port.
//   A datagram looks in one chain of each. Which PCB wins among several matches follows the list
//   order lwIP would have (new PCBs at the front, a matched PCB moved to the front), kept as a
//   counter stamped on each PCB instead of by moving list nodes.
// - binding: a group per local address and port counts its PCBs and lists those bound without
//   SOF_REUSEADDR, which are the only ones a reusing PCB can clash with.
// - local port choice: a count of PCBs per port of the ephemeral range.
// Chains are keyed SipHash (peers choose the ports and addresses of flows) through the stack's
// chained index. A broadcast datagram, which may match PCBs of any address in the netmask, takes
// the slow path over the whole list, with the same rules.
#include <new>

#include "lwip/priv/chained_index.h"
#include "lwip/priv/udp_index.h"
#include "lwip/tcp_priv.h"

struct udp_bind_group {
    ip_addr_t ip;
    u16_t port;
    u32_t members;
    struct udp_pcb* exclusive; // members bound without SOF_REUSEADDR
    struct udp_bind_group* next;
    u32_t hash;
};

namespace {

enum : u8_t { kNotFiled = 0, kTupleIndex = 1, kPortIndex = 2 };

using PcbIndex = lwipindex::ChainedIndex<struct udp_pcb, &udp_pcb::demux_next, &udp_pcb::demux_hash>;
using GroupIndex = lwipindex::ChainedIndex<struct udp_bind_group, &udp_bind_group::next, &udp_bind_group::hash>;

PcbIndex g_tuples;
PcbIndex g_ports;
GroupIndex g_groups;
struct udp_pcb* g_nameListeners = nullptr;
uint64_t g_front = UINT64_MAX;        // the smallest order stamped so far
struct udp_pcb* g_frontPcb = nullptr; // the listed PCB that holds it, if any
u32_t g_ephemeral[UDP_LOCAL_PORT_RANGE_END - UDP_LOCAL_PORT_RANGE_START + 1];

u32_t hashOf(const ip_addr_t* local, u16_t localPort, const ip_addr_t* remote, u16_t remotePort)
{
    return static_cast<u32_t>(tcp_tuple_hash(TCP_HASH_KEY_UDP, local, localPort, remote, remotePort));
}

u32_t portHash(u16_t port)
{
    return hashOf(IP4_ADDR_ANY, port, IP4_ADDR_ANY, 0);
}

u32_t groupHash(const ip_addr_t* addr, u16_t port)
{
    return hashOf(addr, port, IP4_ADDR_ANY, 0);
}

u32_t* ephemeralCount(u16_t port)
{
    if (port < UDP_LOCAL_PORT_RANGE_START) {
        return nullptr;
    }
    return &g_ephemeral[port - UDP_LOCAL_PORT_RANGE_START];
}

struct udp_bind_group* findGroup(const ip_addr_t* addr, u16_t port)
{
    const u32_t hash = groupHash(addr, port);
    for (struct udp_bind_group* g = g_groups.chain(hash); g != nullptr; g = g->next) {
        if (g->hash == hash && g->port == port && ip_addr_cmp(&g->ip, addr)) {
            return g;
        }
    }
    return nullptr;
}

// The group of `addr`:`port`, made if needed; null when out of memory.
struct udp_bind_group* groupFor(const ip_addr_t* addr, u16_t port)
{
    struct udp_bind_group* group = findGroup(addr, port);
    if (group != nullptr) {
        return group;
    }
    group = new (std::nothrow) udp_bind_group{};
    if (group == nullptr) {
        return nullptr;
    }
    ip_addr_copy(group->ip, *addr);
    group->port = port;
    g_groups.insert(group, groupHash(addr, port));
    if (u32_t* count = ephemeralCount(port)) {
        ++*count;
    }
    return group;
}

void join(struct udp_pcb* pcb, struct udp_bind_group* group)
{
    pcb->group = group;
    ++group->members;
    pcb->bound_exclusive = ip_get_option(pcb, SOF_REUSEADDR) ? 0 : 1;
    if (pcb->bound_exclusive) {
        pcb->exclusive_next = group->exclusive;
        group->exclusive = pcb;
    }
}

void leave(struct udp_pcb* pcb)
{
    struct udp_bind_group* group = pcb->group;
    if (group == nullptr) {
        return;
    }
    pcb->group = nullptr;
    if (pcb->bound_exclusive) {
        for (struct udp_pcb** it = &group->exclusive; *it != nullptr; it = &(*it)->exclusive_next) {
            if (*it == pcb) {
                *it = pcb->exclusive_next;
                break;
            }
        }
        pcb->exclusive_next = nullptr;
        pcb->bound_exclusive = 0;
    }
    if (--group->members == 0) {
        g_groups.remove(group);
        if (u32_t* count = ephemeralCount(group->port)) {
            --*count;
        }
        delete group;
    }
}

// Both ends specific and of one family: only a datagram of exactly this four-tuple can match.
bool fullySpecified(const struct udp_pcb* pcb)
{
    const u8_t type = IP_GET_TYPE(&pcb->local_ip);
    return (pcb->flags & UDP_FLAGS_CONNECTED) && type != IPADDR_TYPE_ANY && type == IP_GET_TYPE(&pcb->remote_ip) &&
           !ip_addr_isany_val(pcb->local_ip) && !ip_addr_isany_val(pcb->remote_ip);
}

bool demultiplexed(const struct udp_pcb* pcb)
{
    return pcb->in_list && !(pcb->bind_flags & (UDP_BIND_HASHED | UDP_BIND_BY_NAME));
}

void unfile(struct udp_pcb* pcb)
{
    if (pcb->demux_index == kTupleIndex) {
        g_tuples.remove(pcb);
    } else if (pcb->demux_index == kPortIndex) {
        g_ports.remove(pcb);
    }
    pcb->demux_index = kNotFiled;
}

// Does the PCB's local address take a datagram to the current destination?
bool localMatch(const struct udp_pcb* pcb, struct netif* inp, bool broadcast)
{
    if (IP_IS_ANY_TYPE_VAL(pcb->local_ip)) {
        return true;
    }
    if (IP_IS_V6_VAL(pcb->local_ip) != ip_current_is_v6()) {
        return false;
    }
    if (!ip_current_is_v6() && broadcast) {
        return ip4_addr_isany(ip_2_ip4(&pcb->local_ip)) ||
               ip4_addr_get_u32(ip4_current_dest_addr()) == IPADDR_BROADCAST ||
               ip4_addr_netcmp(ip_2_ip4(&pcb->local_ip), ip4_current_dest_addr(), netif_ip4_netmask(inp));
    }
    return ip_addr_isany_val(pcb->local_ip) || ip_addr_cmp(&pcb->local_ip, ip_current_dest_addr());
}

// Collects the candidates of one datagram in any order; the lookup order decides between them.
class Demux {
public:
    Demux(struct netif* inp, bool broadcast, u16_t src, u16_t dest)
        : m_inp(inp), m_broadcast(broadcast), m_src(src), m_dest(dest)
    {
    }

    bool takes(const struct udp_pcb* pcb) const
    {
        return demultiplexed(pcb) && pcb->local_port == m_dest &&
               (pcb->netif_idx == NETIF_NO_INDEX || pcb->netif_idx == netif_get_index(m_inp)) &&
               localMatch(pcb, m_inp, m_broadcast);
    }
    bool fromItsRemote(const struct udp_pcb* pcb) const
    {
        return pcb->remote_port == m_src &&
               (ip_addr_isany_val(pcb->remote_ip) || ip_addr_cmp(&pcb->remote_ip, ip_current_src_addr()));
    }

    void consider(struct udp_pcb* pcb)
    {
        if (!takes(pcb)) {
            return;
        }
        if (!(pcb->flags & UDP_FLAGS_CONNECTED)) {
            // lwIP takes the first unconnected match, replaced by any later one bound to a
            // specific address: the last of those if there is one, else the first.
            if (m_firstUnconnected == nullptr || pcb->order < m_firstUnconnected->order) {
                m_firstUnconnected = pcb;
            }
            if (!ip_addr_isany(&pcb->local_ip) && (m_lastSpecific == nullptr || pcb->order > m_lastSpecific->order)) {
                m_lastSpecific = pcb;
            }
        }
        if (fromItsRemote(pcb) && (m_exact == nullptr || pcb->order < m_exact->order)) {
            m_exact = pcb;
        }
    }

    void considerChain(struct udp_pcb* pcb)
    {
        for (; pcb != nullptr; pcb = PcbIndex::next(pcb)) {
            consider(pcb);
        }
    }

    struct udp_demux result() const
    {
        return {m_exact, m_lastSpecific != nullptr ? m_lastSpecific : m_firstUnconnected};
    }

private:
    struct netif* m_inp;
    bool m_broadcast;
    u16_t m_src;
    u16_t m_dest;
    struct udp_pcb* m_exact = nullptr;
    struct udp_pcb* m_firstUnconnected = nullptr;
    struct udp_pcb* m_lastSpecific = nullptr;
};

bool chainHolds(const PcbIndex& index, const struct udp_pcb* pcb, u32_t hash)
{
    if (pcb->demux_hash != hash) {
        return false;
    }
    for (const struct udp_pcb* it = index.chain(hash); it != nullptr; it = PcbIndex::next(it)) {
        if (it == pcb) {
            return true;
        }
    }
    return false;
}

} // namespace

err_t udp_index_link(struct udp_pcb* pcb)
{
    struct udp_bind_group* group = groupFor(&pcb->local_ip, pcb->local_port);
    if (group == nullptr) {
        return ERR_MEM;
    }
    join(pcb, group);
    pcb->prev = nullptr;
    pcb->next = udp_pcbs;
    if (udp_pcbs != nullptr) {
        udp_pcbs->prev = pcb;
    }
    udp_pcbs = pcb;
    pcb->in_list = 1;
    pcb->order = --g_front;
    g_frontPcb = pcb;
    if (pcb->bind_flags & UDP_BIND_BY_NAME) {
        pcb->byname_next = g_nameListeners;
        g_nameListeners = pcb;
    }
    udp_index_refile(pcb);
    return ERR_OK;
}

void udp_index_unlink(struct udp_pcb* pcb)
{
    if (!pcb->in_list) {
        return;
    }
    unfile(pcb);
    leave(pcb);
    if (g_frontPcb == pcb) {
        g_frontPcb = nullptr;
    }
    for (struct udp_pcb** it = &g_nameListeners; *it != nullptr; it = &(*it)->byname_next) {
        if (*it == pcb) {
            *it = pcb->byname_next;
            break;
        }
    }
    if (pcb->prev != nullptr) {
        pcb->prev->next = pcb->next;
    } else {
        udp_pcbs = pcb->next;
    }
    if (pcb->next != nullptr) {
        pcb->next->prev = pcb->prev;
    }
    pcb->next = nullptr;
    pcb->prev = nullptr;
    pcb->in_list = 0;
}

err_t udp_index_move(struct udp_pcb* pcb, const ip_addr_t* addr, u16_t port)
{
    const ip_addr_t copy = *addr; // `addr` may point into the PCB or its group
    struct udp_bind_group* group = groupFor(&copy, port);
    if (group == nullptr) {
        return ERR_MEM;
    }
    // Held while the PCB leaves its old group, which may be this one: a rebind takes the option
    // as it is now.
    ++group->members;
    leave(pcb);
    join(pcb, group);
    --group->members;
    ip_addr_copy(pcb->local_ip, copy);
    pcb->local_port = port;
    udp_index_refile(pcb);
    return ERR_OK;
}

void udp_index_refile(struct udp_pcb* pcb)
{
    unfile(pcb);
    if (!demultiplexed(pcb)) {
        return;
    }
    if (fullySpecified(pcb)) {
        g_tuples.insert(pcb, hashOf(&pcb->local_ip, pcb->local_port, &pcb->remote_ip, pcb->remote_port));
        pcb->demux_index = kTupleIndex;
    } else {
        g_ports.insert(pcb, portHash(pcb->local_port));
        pcb->demux_index = kPortIndex;
    }
}

bool udp_index_bind_conflicts(const struct udp_pcb* pcb, const ip_addr_t* addr, u16_t port)
{
    const struct udp_bind_group* group = findGroup(addr, port);
    if (group == nullptr || group->members == (pcb->group == group ? 1U : 0U)) {
        return false;
    }
    if (!ip_get_option(pcb, SOF_REUSEADDR)) {
        return true;
    }
    // A reusing PCB clashes only with one that does not reuse. A PCB that bound without the
    // option and set it afterwards no longer clashes, as when the list was walked.
    for (const struct udp_pcb* other = group->exclusive; other != nullptr; other = other->exclusive_next) {
        if (other != pcb && !ip_get_option(other, SOF_REUSEADDR)) {
            return true;
        }
    }
    return false;
}

bool udp_index_port_used(u16_t port)
{
    if (const u32_t* count = ephemeralCount(port)) {
        return *count != 0;
    }
    for (struct udp_pcb* pcb = udp_pcbs; pcb != nullptr; pcb = pcb->next) {
        if (pcb->local_port == port) {
            return true;
        }
    }
    return false;
}

struct udp_demux udp_index_demux(struct netif* inp, bool broadcast, u16_t src, u16_t dest)
{
    Demux demux(inp, broadcast, src, dest);
    // lwIP's cache hit: the PCB at the front of the lookup order wins any tie, so when it
    // matches the sender exactly, nothing else needs looking at.
    if (g_frontPcb != nullptr && demux.takes(g_frontPcb) && demux.fromItsRemote(g_frontPcb)) {
        return {g_frontPcb, nullptr};
    }
    if (broadcast) {
        for (struct udp_pcb* pcb = udp_pcbs; pcb != nullptr; pcb = pcb->next) {
            demux.consider(pcb);
        }
    } else {
        if (g_tuples.size() != 0) {
            demux.considerChain(g_tuples.chain(hashOf(ip_current_dest_addr(), dest, ip_current_src_addr(), src)));
        }
        if (g_ports.size() != 0) {
            demux.considerChain(g_ports.chain(portHash(dest)));
        }
    }
    struct udp_demux found = demux.result();
    if (found.exact != nullptr) {
        found.exact->order = --g_front; // the next datagram of this flow wins ties, as in lwIP
        g_frontPcb = found.exact;
    }
    return found;
}

struct udp_pcb* udp_index_name_listener(struct netif* inp)
{
    for (struct udp_pcb* pcb = g_nameListeners; pcb != nullptr; pcb = pcb->byname_next) {
        if (netif_name_match(inp, pcb->ifname)) {
            return pcb;
        }
    }
    return nullptr;
}

bool udp_index_consistent(void)
{
    size_t filed[3] = {0, 0, 0};
    for (const struct udp_pcb* pcb = udp_pcbs; pcb != nullptr; pcb = pcb->next) {
        if (!pcb->in_list || (pcb->next != nullptr && pcb->next->prev != pcb) || pcb->group == nullptr ||
            findGroup(&pcb->group->ip, pcb->group->port) != pcb->group) {
            return false;
        }
        // A hashed flow's transport sets its reply source directly; that is no binding.
        if (!(pcb->bind_flags & UDP_BIND_HASHED) &&
            (pcb->group->port != pcb->local_port || !ip_addr_cmp(&pcb->group->ip, &pcb->local_ip))) {
            return false;
        }
        if (!demultiplexed(pcb)) {
            if (pcb->demux_index != kNotFiled) {
                return false;
            }
            continue;
        }
        const bool tuple = fullySpecified(pcb);
        const bool held =
            tuple ? pcb->demux_index == kTupleIndex &&
                        chainHolds(g_tuples, pcb,
                                   hashOf(&pcb->local_ip, pcb->local_port, &pcb->remote_ip, pcb->remote_port))
                  : pcb->demux_index == kPortIndex && chainHolds(g_ports, pcb, portHash(pcb->local_port));
        if (!held) {
            return false;
        }
        ++filed[pcb->demux_index];
    }
    return filed[kTupleIndex] == g_tuples.size() && filed[kPortIndex] == g_ports.size();
}
