// A test interface with IPv6 addresses (fe80::2 and 2001:db8::2, both preferred) whose IPv6
// output resolves unicast next hops as a link-layer driver would and records what it sends,
// plus builders of IPv6 packets whose ICMPv6 checksums are computed apart from the stack's.
#pragma once

#include <gtest/gtest.h>

#include "LwipTestNetif.h"
#include "lwip/ip6.h"
#include "lwip/nd6.h"

namespace kvtest {

inline ip6_addr_t addr6(const char* text)
{
    ip_addr_t a = ipAddr(text);
    return *ip_2_ip6(&a);
}

inline Bytes addrBytes(const char* text)
{
    const ip6_addr_t a = addr6(text);
    Bytes b(16);
    std::memcpy(b.data(), &a, 16);
    return b;
}

// RFC 1071 sum over the IPv6 pseudo-header and an ICMPv6 message.
inline uint16_t icmp6Checksum(const uint8_t* src, const uint8_t* dst, const Bytes& msg)
{
    uint32_t sum = 0;
    auto add = [&](const uint8_t* b, size_t n) {
        for (size_t i = 0; i < n; i += 2) {
            sum += (uint32_t(b[i]) << 8) | (i + 1 < n ? b[i + 1] : 0);
        }
    };
    add(src, 16);
    add(dst, 16);
    sum += uint32_t(msg.size());
    sum += 58;
    add(msg.data(), msg.size());
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// An IPv6 packet carrying `icmp` (checksum filled in unless `badSum`) behind the extension
// headers `ext`, the first of which is `firstNexth`.
inline Bytes ip6Icmp(const char* src, const char* dst, Bytes icmp, uint8_t hopLimit = 255, bool badSum = false,
                     const Bytes& ext = {}, uint8_t firstNexth = 58)
{
    Bytes pk(40);
    const size_t plen = ext.size() + icmp.size();
    pk[0] = 0x60;
    pk[4] = static_cast<uint8_t>(plen >> 8);
    pk[5] = static_cast<uint8_t>(plen);
    pk[6] = ext.empty() ? 58 : firstNexth;
    pk[7] = hopLimit;
    const Bytes s = addrBytes(src);
    const Bytes d = addrBytes(dst);
    std::copy(s.begin(), s.end(), pk.begin() + 8);
    std::copy(d.begin(), d.end(), pk.begin() + 24);
    if (icmp.size() >= 4) {
        icmp[2] = icmp[3] = 0;
        const uint16_t sum = static_cast<uint16_t>(icmp6Checksum(&pk[8], &pk[24], icmp) ^ (badSum ? 1 : 0));
        icmp[2] = static_cast<uint8_t>(sum >> 8);
        icmp[3] = static_cast<uint8_t>(sum);
    }
    pk.insert(pk.end(), ext.begin(), ext.end());
    pk.insert(pk.end(), icmp.begin(), icmp.end());
    return pk;
}

inline const char* const kOurs = "2001:db8::2";
inline const char* const kOursHex = "20010db8000000000000000000000002";

class Ip6TestNetif : public LwipTestNetif {
protected:
    void SetUp() override
    {
        LwipTestNetif::SetUp();
        s_sent6.clear();
        s_linkDest.clear();
        m_netif.output_ip6 = output6;
        const ip6_addr_t ll = addr6("fe80::2");
        const ip6_addr_t global = addr6(kOurs);
        netif_ip6_addr_set(&m_netif, 0, &ll);
        netif_ip6_addr_set(&m_netif, 1, &global);
        netif_ip6_addr_set_state(&m_netif, 0, IP6_ADDR_PREFERRED);
        netif_ip6_addr_set_state(&m_netif, 1, IP6_ADDR_PREFERRED);
        m_netif.rs_count = 0;
    }

    void TearDown() override
    {
        nd6_cleanup_netif(&m_netif);
        LwipTestNetif::TearDown();
    }

    void feed(const Bytes& packet)
    {
        struct pbuf* p = pbufFrom(packet);
        ASSERT_NE(p, nullptr);
        ip6_input(p, &m_netif);
    }

    // Multicast goes straight out; unicast waits for its next hop's link-layer address.
    static err_t output6(struct netif* netif, struct pbuf* p, const ip6_addr_t* dest)
    {
        const u8_t* hw = netif->hwaddr;
        if (!ip6_addr_ismulticast(dest)) {
            const err_t err = nd6_get_next_hop_addr_or_queue(netif, p, dest, &hw);
            if (err != ERR_OK || hw == nullptr) {
                return err;
            }
        }
        s_sent6.push_back(pbufBytes(p));
        s_linkDest.emplace_back(hw, hw + netif->hwaddr_len);
        return ERR_OK;
    }

    static inline std::vector<Bytes> s_sent6;
    static inline std::vector<Bytes> s_linkDest; // link-layer destination of each sent packet
};

} // namespace kvtest
