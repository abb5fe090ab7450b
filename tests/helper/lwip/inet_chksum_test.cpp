// Checksums against packets the Linux kernel produced (captured from a tun device): each header
// and transport checksum the kernel wrote must verify, and must be what we compute ourselves.
#include "lwip/inet_chksum.h"

#include <gtest/gtest.h>

#include "LwipTestNetif.h"
#include "lwip/prot/ip.h"
#include "lwip/prot/ip4.h"

namespace {

using kvtest::Bytes;
using kvtest::fromHex;

struct KernelPacket {
    const char* name;
    const char* hex;
    size_t checksumOffset; // of the transport checksum, from the IP header on
};

class KernelChecksum : public ::testing::TestWithParam<KernelPacket> {};

TEST_P(KernelChecksum, VerifiesAndRecomputes)
{
    const Bytes pk = fromHex(GetParam().hex);
    ASSERT_GE(pk.size(), 28u);
    EXPECT_EQ(inet_chksum(pk.data(), 20), 0) << "the kernel's IPv4 header checksum verifies";

    const uint8_t proto = pk[9];
    const uint16_t len = static_cast<uint16_t>(pk.size() - 20);
    Bytes transport(pk.begin() + 20, pk.end());
    ip4_addr_t src;
    ip4_addr_t dst;
    std::memcpy(&src.addr, &pk[12], 4);
    std::memcpy(&dst.addr, &pk[16], 4);
    const size_t off = GetParam().checksumOffset - 20;
    uint16_t kernelSum;
    std::memcpy(&kernelSum, &transport[off], 2);
    transport[off] = transport[off + 1] = 0;

    // As one buffer, and split at an odd offset so the chain sum has to swap.
    for (size_t split : {transport.size(), size_t{3}}) {
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(split), PBUF_RAM);
        pbuf_take(p, transport.data(), static_cast<u16_t>(split));
        if (split < transport.size()) {
            struct pbuf* rest = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(transport.size() - split), PBUF_RAM);
            pbuf_take(rest, transport.data() + split, rest->len);
            pbuf_cat(p, rest);
        }
        const uint16_t ours =
            proto == IP_PROTO_ICMP ? inet_chksum_pbuf(p) : inet_chksum_pseudo(p, proto, len, &src, &dst);
        EXPECT_EQ(ours, kernelSum) << "split at " << split;
        pbuf_free(p);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KernelChecksum,
    ::testing::Values(
        KernelPacket{"udp_odd_payload",
                     "4500002d292c40004011e97d0a0a0a010a0a0a020fa0003500199ab868656c6c6f206b65726e656c2075647021", 26},
        KernelPacket{"udp_three_bytes", "4500001f2c864000401138080a0a0a01c00002350fa014e9000b31aa6f6464", 26},
        KernelPacket{"tcp_syn_with_options",
                     "4500003c66e340004006abc20a0a0a010a0a0a02ba4000502f8c2bba00000000a002faf008f30000020405b40402080a8"
                     "8b57d76000000000103030a",
                     36},
        KernelPacket{
            "icmp_echo_odd",
            "45000031f74b400040011b6a0a0a0a010a0a0a0208003ec779ba00013d5f1e6b00000000b7ef0800000000006161616161", 22}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InetChksum, OddStartAddressSwapsTheSum)
{
    alignas(4) uint8_t buf[9] = {0, 0x45, 0x00, 0x00, 0x1f, 0x2c, 0x86, 0x40, 0x01};
    // The same bytes summed from an aligned and from an odd address give the same checksum.
    alignas(4) uint8_t aligned[8];
    std::memcpy(aligned, buf + 1, 8);
    EXPECT_EQ(lwip_standard_chksum(buf + 1, 8), lwip_standard_chksum(aligned, 8));
    EXPECT_EQ(lwip_standard_chksum(buf + 1, 7), lwip_standard_chksum(aligned, 7));
}

} // namespace
