// Unit-test fixture: the stack's interface "ho0" (10.10.10.2/24, MTU 1500) whose output collects
// the packets the stack sends, plus helpers that build IPv4 packets for ip_input.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lwip/StackPort.h"
#include "lwip/inet_chksum.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/icmp.h"
#include "lwip/prot/udp.h"
#include "support/HexBytes.h"

namespace kvtest {

using Bytes = std::vector<uint8_t>;

// Flattens the whole pbuf chain: tot_len covers the buffers behind p as well, so a packet split
// over several pool buffers comes out as one run of bytes. The pbuf stays the caller's.
inline Bytes pbufBytes(const struct pbuf* p)
{
    Bytes out(p->tot_len);
    pbuf_copy_partial(p, out.data(), p->tot_len, 0);
    return out;
}

// The caller owns the returned pbuf and must free it or hand it on; it is null when allocation
// fails. The length is a u16_t, so at most 65535 bytes fit.
inline struct pbuf* pbufFrom(const Bytes& bytes, pbuf_type type = PBUF_POOL)
{
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(bytes.size()), type);
    if (p != nullptr) {
        pbuf_take(p, bytes.data(), static_cast<u16_t>(bytes.size()));
    }
    return p;
}

// The result is in network byte order, so it can be copied straight into a header or compared with
// four bytes read from one.
inline uint32_t ip4(const char* text)
{
    return ipaddr_addr(text);
}

inline ip_addr_t ipAddr(const char* text)
{
    ip_addr_t a;
    ipaddr_aton(text, &a);
    return a;
}

// An IPv4 packet with a correct header checksum around `payload`.
inline Bytes ipv4Packet(uint8_t proto, const char* src, const char* dst, const Bytes& payload, uint16_t id = 1,
                        uint16_t offsetField = 0)
{
    Bytes pk(20 + payload.size());
    // Version 4 and a header of five 32-bit words, which is 20 bytes without options.
    pk[0] = 0x45;
    const uint16_t total = static_cast<uint16_t>(pk.size());
    pk[2] = total >> 8;
    pk[3] = total & 0xff;
    pk[4] = id >> 8;
    pk[5] = id & 0xff;
    // Flags and fragment offset go in as one raw field, the offset in units of 8 bytes: 0x2000 |
    // 185 is a fragment at byte 1480 with more to follow.
    pk[6] = offsetField >> 8;
    pk[7] = offsetField & 0xff;
    pk[8] = 64;
    pk[9] = proto;
    const uint32_t s = ip4(src);
    const uint32_t d = ip4(dst);
    std::memcpy(&pk[12], &s, 4);
    std::memcpy(&pk[16], &d, 4);
    // Bytes 10 and 11 must still be zero here, as the sum covers them. inet_chksum gives its
    // result in memory order, so it is copied without a swap.
    const uint16_t sum = inet_chksum(pk.data(), 20);
    std::memcpy(&pk[10], &sum, 2);
    std::copy(payload.begin(), payload.end(), pk.begin() + 20);
    return pk;
}

// The UDP checksum stays 0, which in IPv4 means that none was computed. At most 65507 data bytes
// fit: 65535 less 20 for IP and 8 for UDP.
inline Bytes udpPacket(const char* src, uint16_t sport, const char* dst, uint16_t dport, const Bytes& data)
{
    Bytes udp(8 + data.size());
    udp[0] = sport >> 8;
    udp[1] = sport & 0xff;
    udp[2] = dport >> 8;
    udp[3] = dport & 0xff;
    udp[4] = static_cast<uint8_t>(udp.size() >> 8);
    udp[5] = static_cast<uint8_t>(udp.size() & 0xff);
    std::copy(data.begin(), data.end(), udp.begin() + 8);
    return ipv4Packet(IP_PROTO_UDP, src, dst, udp);
}

// `idNet` is copied as it stands, so the caller passes it in network order; the sequence number is
// 1.
inline Bytes icmpEcho(const char* src, const char* dst, uint16_t idNet, uint8_t type = ICMP_ECHO,
                      const Bytes& data = {1, 2, 3, 4})
{
    Bytes icmp(8 + data.size());
    icmp[0] = type;
    std::memcpy(&icmp[4], &idNet, 2);
    icmp[7] = 1;
    std::copy(data.begin(), data.end(), icmp.begin() + 8);
    const uint16_t sum = inet_chksum(icmp.data(), static_cast<u16_t>(icmp.size()));
    std::memcpy(&icmp[2], &sum, 2);
    return ipv4Packet(IP_PROTO_ICMP, src, dst, icmp);
}

class LwipTestNetif : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::once_flag once;
        std::call_once(once, [] {
            kvproxy::wireStackPort(); // as the engine starts the stack
            lwip_init();
        });
        // The list is static and would otherwise still hold the packets of the test before.
        s_sent.clear();
        ip4_addr_t addr{ip4("10.10.10.2")};
        ip4_addr_t mask{ip4("255.255.255.0")};
        m_netif = {};
        m_netif.mtu = 1500;
        ASSERT_NE(netif_add(&m_netif, &addr, &mask, nullptr, this, init, ip_input), nullptr);
        netif_set_up(&m_netif);
        netif_set_link_up(&m_netif);
        netif_set_accept_any_tcp(&m_netif, 1);
        netif_set_accept_any_udp(&m_netif, 1);
        netif_set_accept_any_icmp(&m_netif, 1);
        netif_set_default(&m_netif);
    }

    // The stack keeps a pointer to m_netif, a member of the fixture, so it must be unlinked before
    // the fixture dies.
    void TearDown() override { netif_remove(&m_netif); }

    // Hands a packet to the interface as the host does.
    void input(const Bytes& packet)
    {
        struct pbuf* p = pbufFrom(packet);
        ASSERT_NE(p, nullptr);
        // The stack owns the pbuf once it returns ERR_OK; on an error it is still ours to free.
        if (m_netif.input(p, &m_netif) != ERR_OK) {
            pbuf_free(p);
        }
    }

    // The pbuf remains the stack's after this returns, so its bytes are copied. They start at the
    // IP header, and a fragmented datagram adds one entry per fragment.
    static err_t output(struct netif*, struct pbuf* p, const ip4_addr_t*)
    {
        s_sent.push_back(pbufBytes(p));
        return ERR_OK;
    }

    static err_t init(struct netif* nif)
    {
        nif->name[0] = 'h';
        nif->name[1] = 'o';
        nif->output = output;
        return ERR_OK;
    }

    struct netif m_netif {};
    static inline std::vector<Bytes> s_sent;
};

} // namespace kvtest
