// The interface: flag setters keep the accept-any flags, lookups by name and index.
#include "lwip/netif.h"

#include <gtest/gtest.h>

#include "LwipTestNetif.h"
#include "lwip/udp.h"

namespace {

using Netif = kvtest::LwipTestNetif;

// The three accept-any flags share the mask 0x700, so one comparison shows that no setter disturbs
// them. After the full cycle rs_count must stand at 3.
TEST_F(Netif, UpAndLinkUpKeepTheAcceptAnyFlags)
{
    // Both states are cleared first so the up calls below make real transitions, whatever state
    // the fixture left.
    netif_set_down(&m_netif);
    netif_set_link_down(&m_netif);
    netif_set_up(&m_netif);
    netif_set_link_up(&m_netif);
    EXPECT_EQ(m_netif.flags & 0x700, 0x700);
    EXPECT_EQ(m_netif.rs_count, 3);
    // Turning UDP off takes exactly one bit away: 0x700 without 0x200 leaves 0x500, so its two
    // neighbours survive.
    netif_set_accept_any_udp(&m_netif, 0);
    EXPECT_EQ(m_netif.flags & 0x700, 0x500);
}

struct NameCase {
    const char* name;
    // Compared exactly with the function's result, so a match has to return 1 and not merely
    // something nonzero.
    u8_t matches;
};

class NetifName : public Netif, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NetifName, MatchesTwoCharactersAndOneDigit)
{
    EXPECT_EQ(netif_name_match(&m_netif, GetParam().name), GetParam().matches);
}

// Each rejected row breaks one part of "ho0": the digit, the second letter, then the presence of
// the digit and of the whole name.
INSTANTIATE_TEST_SUITE_P(Table, NetifName,
                         ::testing::Values(NameCase{"ho0", 1}, NameCase{"ho1", 0}, NameCase{"hp0", 0},
                                           NameCase{"ho", 0}, NameCase{"", 0}));

TEST_F(Netif, IndexAndNameLookups)
{
    // Indexes are one-based: interface number 0 has index 1. Index 0 stands for no interface, and
    // 2 is beyond the only one registered.
    EXPECT_EQ(netif_get_by_index(1), &m_netif);
    EXPECT_EQ(netif_get_by_index(0), nullptr);
    EXPECT_EQ(netif_get_by_index(2), nullptr);
    EXPECT_EQ(netif_find("ho0"), &m_netif);
    EXPECT_EQ(netif_find("ho00"), &m_netif) << "the number is read as decimal text";
    EXPECT_EQ(netif_find("ho1"), nullptr);
    EXPECT_EQ(netif_name_to_index("ho0"), 1);
    char name[NETIF_NAMESIZE];
    ASSERT_NE(netif_index_to_name(1, name), nullptr);
    EXPECT_STREQ(name, "ho0");
    EXPECT_EQ(netif_index_to_name(3, name), nullptr);
}

// The fixture has already registered m_netif, so the place for the default interface is taken and
// a second netif_add has to return null.
TEST_F(Netif, OnlyOneInterface)
{
    struct netif second {};
    EXPECT_EQ(netif_add(&second, nullptr, nullptr, nullptr, nullptr, init, ip_input), nullptr);
}

// The side interface beside the default one: found by its own index and name, one at most, and
// it takes only what is addressed to it.
TEST_F(Netif, ASideInterfaceBesideTheDefaultOne)
{
    struct netif side {};
    // The lambda captures nothing, so it converts to the plain function pointer the stack expects.
    // It sets only the two letters; the number 1 in "vp1" comes from the stack.
    auto sideInit = [](struct netif* nif) -> err_t {
        nif->name[0] = 'v';
        nif->name[1] = 'p';
        nif->output = [](struct netif*, struct pbuf*, const ip4_addr_t*) -> err_t { return ERR_OK; };
        return ERR_OK;
    };
    const ip4_addr_t address{kvtest::ip4("10.8.0.2")};
    const ip4_addr_t hostMask{kvtest::ip4("255.255.255.255")};
    // This refusal must also leave the side place free, because the very next call has to succeed
    // with the same arguments.
    EXPECT_EQ(netif_add_secondary(&m_netif, &address, &hostMask, nullptr, nullptr, sideInit, ip_input), nullptr)
        << "the default interface cannot be the side one";
    ASSERT_EQ(netif_add_secondary(&side, &address, &hostMask, nullptr, nullptr, sideInit, ip_input), &side);
    netif_set_up(&side);
    netif_set_link_up(&side);
    // With both places taken, neither way of adding an interface may accept a third one.
    struct netif third {};
    EXPECT_EQ(netif_add_secondary(&third, &address, &hostMask, nullptr, nullptr, sideInit, ip_input), nullptr);
    EXPECT_EQ(netif_add(&third, nullptr, nullptr, nullptr, nullptr, init, ip_input), nullptr);
    EXPECT_EQ(netif_get_by_index(1), &m_netif);
    EXPECT_EQ(netif_get_by_index(2), &side);
    EXPECT_EQ(netif_find("vp1"), &side);
    EXPECT_EQ(netif_find("ho0"), &m_netif);
    EXPECT_EQ(netif_default, &m_netif) << "routing without a binding keeps to the default interface";

    // A datagram for the side interface's address reaches a PCB bound to it; one for another
    // address is dropped there (no accept-any), though the default interface would take it.
    struct udp_pcb* pcb = udp_new();
    ASSERT_NE(pcb, nullptr);
    udp_bind_netif(pcb, &side);
    const ip_addr_t local = kvtest::ipAddr("10.8.0.2");
    ASSERT_EQ(udp_bind(pcb, &local, 5000), ERR_OK);
    int received = 0;
    udp_recv(
        pcb,
        [](void* arg, struct udp_pcb*, struct pbuf* p, const ip_addr_t*, u16_t) {
            // The receive callback owns the buffer, so it has to free it after counting.
            ++*static_cast<int*>(arg);
            pbuf_free(p);
        },
        &received);
    for (const char* destination : {"10.8.0.2", "10.8.0.3"}) {
        struct pbuf* p = kvtest::pbufFrom(kvtest::udpPacket("10.8.0.1", 7001, destination, 5000, {1, 2, 3}));
        // On ERR_OK the stack has taken over the buffer; on another result it still belongs to the
        // caller. Freeing in both cases would release it twice.
        if (side.input(p, &side) != ERR_OK) {
            pbuf_free(p);
        }
    }
    EXPECT_EQ(received, 1);
    // The PCB is bound to the side interface, so it goes first. The interface itself is a local
    // object and must be unregistered before the test returns.
    udp_remove(pcb);

    netif_remove(&side);
    EXPECT_EQ(netif_secondary, nullptr);
    EXPECT_EQ(netif_get_by_index(2), nullptr);
    EXPECT_EQ(netif_find("vp1"), nullptr);
}

struct AddrCase {
    const char* text;
    int ok;
    // Left empty in rejected rows, where it is not compared.
    const char* back; // ipaddr_ntoa of the result
};

class IpAddrText : public ::testing::TestWithParam<AddrCase> {};

TEST_P(IpAddrText, ParsesAndPrints)
{
    ip_addr_t a;
    ASSERT_EQ(ipaddr_aton(GetParam().text, &a), GetParam().ok) << GetParam().text;
    // The address is read only after a successful parse, since it has no initial value of its own.
    if (GetParam().ok) {
        EXPECT_STREQ(ipaddr_ntoa(&a), GetParam().back);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IpAddrText,
                         ::testing::Values(AddrCase{"10.10.10.2", 1, "10.10.10.2"}, AddrCase{"10.2", 1, "10.0.0.2"},
                                           AddrCase{"0x7f.1", 1, "127.0.0.1"}, AddrCase{"012.1.1.1", 1, "10.1.1.1"},
                                           AddrCase{"256.1.1.1", 0, ""}, AddrCase{"1.2.3.4.5", 0, ""},
                                           AddrCase{"2001:db8::1", 1, "2001:DB8::1"}, AddrCase{"::", 1, "::"},
                                           AddrCase{"::ffff:1.2.3.4", 1, "::FFFF:102:304"},
                                           AddrCase{"1:2:3:4:5:6:7:8:9", 0, ""}, AddrCase{"1::2::3", 0, ""}));

TEST(IpAddr, AddrReturnsNoneOnGarbage)
{
    EXPECT_EQ(ipaddr_addr("bogus"), IPADDR_NONE);
    // The text has 15 characters and needs 16 bytes with its terminator, so eight bytes must give
    // null rather than a cut-off address.
    char small[8];
    ip4_addr_t a{kvtest::ip4("192.168.100.200")};
    EXPECT_EQ(ip4addr_ntoa_r(&a, small, sizeof(small)), nullptr);
}

} // namespace
