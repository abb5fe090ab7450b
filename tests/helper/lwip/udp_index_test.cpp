// Which PCB takes a datagram once PCBs are found through the indexes instead of a list walk: the
// lwIP precedence (connected match first, most recent or most recently matched first, an
// unconnected PCB bound to a specific address before a wildcard one, broadcast), and the indexes
// kept true by removal, disconnection, reconnection and rebinding, all driven with datagrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "UdpFixture.h"
#include "lwip/priv/udp_index.h"

namespace {

using kvtest::Bytes;

// Both markers are negative so they can't collide with an index into m_made. expectTakers tests
// for them before it uses taker as a subscript.
constexpr int kListener = -1;
constexpr int kNobody = -2;

// Describes one PCB for make(). The local end is required; the remote end is optional and also
// decides whether the PCB is connected at all.
struct PcbSpec {
    const char* local;
    u16_t localPort;
    const char* remote; // null: bound only
    u16_t remotePort;
    // Becomes mode 1 or 0 of udp_bind_netif_mode. A hashed PCB is found by its client's address
    // and port whatever the destination; a plain one must match on its local end too.
    bool hashed;
};

struct Datagram {
    const char* src;
    u16_t sport;
    const char* dst;
    u16_t dport;
    int taker; // index into the PCBs in order of creation, or kListener / kNobody
};

// Adds creation-ordered bookkeeping to the fixture. The fixture's m_flows loses a PCB when it is
// removed, while m_made keeps its slot, so the indexes written in the tables stay valid after
// removals. netif() and removePcb() are public because the lambdas in the tables are not members.
class UdpIndex : public kvtest::UdpFixture {
public:
    struct netif& netif() { return m_netif; }
    // The PCB must still be in m_flows: erase() on the end iterator, which std::find returns for
    // an unknown PCB, is undefined. The entry goes before udp_remove so that m_flows holds no
    // pointer to a removed PCB. m_made keeps the old pointer, so a test must not use that slot
    // again.
    void removePcb(struct udp_pcb* pcb)
    {
        m_flows.erase(std::find(m_flows.begin(), m_flows.end(), pcb));
        udp_remove(pcb);
    }

protected:
    // Made in order, each bound (and connected) with SOF_REUSEADDR as the gateway makes flows.
    void make(const std::vector<PcbSpec>& specs)
    {
        for (const PcbSpec& spec : specs) {
            struct udp_pcb* pcb = udp_new();
            ASSERT_NE(pcb, nullptr);
            // Recorded in both lists before the first bind, so a failed assertion further down,
            // which returns from make at once, still leaves the PCB known to the fixture.
            m_flows.push_back(pcb);
            m_made.push_back(pcb);
            ASSERT_EQ(udp_bind_netif_mode(pcb, &m_netif, spec.hashed ? 1 : 0), ERR_OK);
            ip_set_option(pcb, SOF_REUSEADDR);
            const ip_addr_t local = kvtest::ipAddr(spec.local);
            ASSERT_EQ(udp_bind(pcb, &local, spec.localPort), ERR_OK);
            if (spec.remote != nullptr) {
                const ip_addr_t remote = kvtest::ipAddr(spec.remote);
                ASSERT_EQ(udp_connect(pcb, &remote, spec.remotePort), ERR_OK);
            }
            udp_recv(pcb, onRecv, this);
        }
    }

    // Sends each datagram and checks which PCB took it.
    void expectTakers(const std::vector<Datagram>& datagrams)
    {
        for (const Datagram& d : datagrams) {
            // Cleared for each datagram, so the size checks below count the deliveries of this one
            // alone.
            m_deliveries.clear();
            input(kvtest::udpPacket(d.src, d.sport, d.dst, d.dport, {0x5A}));
            const std::string what =
                std::string(d.src) + ":" + std::to_string(d.sport) + " -> " + d.dst + ":" + std::to_string(d.dport);
            // Nobody means not even the listener, so the list must be empty; there is no entry to
            // compare and the loop moves on.
            if (d.taker == kNobody) {
                EXPECT_TRUE(m_deliveries.empty()) << what;
                continue;
            }
            // Exactly one delivery is required, so a lost datagram and one handed to two PCBs both
            // fail. It is an ASSERT because the next line reads element 0.
            ASSERT_EQ(m_deliveries.size(), 1u) << what;
            EXPECT_EQ(m_deliveries[0].pcb, d.taker == kListener ? m_listener : m_made[static_cast<size_t>(d.taker)])
                << what;
        }
        // Checked after the last datagram, because a match may move a PCB to the front and so
        // alter the indexes without any bind or connect.
        EXPECT_TRUE(udp_index_consistent());
    }

    // PCBs in order of creation; Datagram::taker is an index into it. Entries are not taken out on
    // removal, or later indexes would shift.
    std::vector<struct udp_pcb*> m_made;
};

// ---- precedence -------------------------------------------------------------------------------

struct PrecedenceCase {
    // Becomes the suffix of the test name through the lambda at the end of the table, so it must
    // be unique there and hold only letters, digits and underscores.
    const char* name;
    std::vector<PcbSpec> pcbs;
    std::vector<Datagram> datagrams; // in order; earlier ones may change the lookup order
};

class UdpPrecedence : public UdpIndex, public ::testing::WithParamInterface<PrecedenceCase> {};

// The PCBs are new for each row, so the order in which the row lists them is the order the lookup
// starts from, with the newest in front.
TEST_P(UdpPrecedence, TheRightPcbTakesEachDatagram)
{
    m_netif.flags |= NETIF_FLAG_BROADCAST; // so that 10.10.10.255 is the subnet's broadcast
    make(GetParam().pcbs);
    expectTakers(GetParam().datagrams);
}

// These shared specs use the same local port, and all but kAnyBound the same local address, so a
// row differs only in what competes for the datagram: bound or connected, specific or wildcard,
// plain or hashed.
const PcbSpec kBound{"192.0.2.53", 53, nullptr, 0, false};
const PcbSpec kConnected{"192.0.2.53", 53, "10.10.10.5", 4000, false};
const PcbSpec kAnyBound{"0.0.0.0", 53, nullptr, 0, false};
// Connected, but to any address: port 4000 must match, the sender's address need not. It therefore
// ranks with the connected PCBs, not with the bound ones.
const PcbSpec kAnyRemote{"192.0.2.53", 53, "0.0.0.0", 4000, false};
// Same endpoints as kConnected, so when both exist only the order of the two lookups decides who
// gets the datagram.
const PcbSpec kHashed{"192.0.2.53", 53, "10.10.10.5", 4000, true};

// Varies the sender and keeps the server address fixed, for rows about remote matching.
Datagram from(const char* src, u16_t sport, int taker)
{
    return {src, sport, "192.0.2.53", 53, taker};
}
Datagram to(const char* dst, u16_t dport, int taker)
{
    return {"10.10.10.5", 4000, dst, dport, taker};
}

INSTANTIATE_TEST_SUITE_P(
    Table, UdpPrecedence,
    ::testing::Values(
        PrecedenceCase{"connected_beats_bound_made_before", {kConnected, kBound}, {from("10.10.10.5", 4000, 0)}},
        PrecedenceCase{"connected_beats_bound_made_after", {kBound, kConnected}, {from("10.10.10.5", 4000, 1)}},
        PrecedenceCase{"bound_takes_other_senders", {kConnected, kBound}, {from("10.10.10.6", 4000, 1)}},
        PrecedenceCase{"wildcard_local_address_matches",
                       {kAnyBound},
                       {to("192.0.2.53", 53, 0), to("198.51.100.1", 53, 0), to("192.0.2.53", 54, kListener)}},
        PrecedenceCase{"wildcard_local_connected_matches_only_its_remote",
                       {{"0.0.0.0", 53, "10.10.10.5", 4000, false}},
                       {from("10.10.10.5", 4000, 0), from("10.10.10.6", 4000, kListener)}},
        PrecedenceCase{"other_local_address_is_no_match",
                       {{"192.0.2.54", 53, "10.10.10.5", 4000, false}},
                       {from("10.10.10.5", 4000, kListener)}},
        PrecedenceCase{"specific_bound_beats_wildcard_made_after", {kAnyBound, kBound}, {from("10.10.10.5", 4000, 1)}},
        PrecedenceCase{"specific_bound_beats_wildcard_made_before", {kBound, kAnyBound}, {from("10.10.10.5", 4000, 0)}},
        PrecedenceCase{"of_two_wildcards_the_most_recent", {kAnyBound, kAnyBound}, {from("10.10.10.5", 4000, 1)}},
        PrecedenceCase{"of_two_specific_bound_the_last_in_list_order", {kBound, kBound}, {from("10.10.10.5", 4000, 0)}},
        PrecedenceCase{"wildcard_remote_address_matches_its_port",
                       {kAnyRemote},
                       {from("10.10.10.9", 4000, 0), from("10.10.10.9", 4001, kListener)}},
        PrecedenceCase{
            "of_two_connected_matches_the_most_recent", {kConnected, kAnyRemote}, {from("10.10.10.5", 4000, 1)}},
        // The wildcard one takes a datagram only it matches, moves to the front, and then wins.
        PrecedenceCase{"a_match_moves_to_the_front",
                       {kAnyRemote, kConnected},
                       {from("10.10.10.5", 4000, 1), from("10.10.10.9", 4000, 0), from("10.10.10.5", 4000, 0)}},
        PrecedenceCase{"plain_connected_beats_hashed", {kConnected, kHashed}, {from("10.10.10.5", 4000, 0)}},
        PrecedenceCase{"hashed_beats_bound", {kBound, kHashed}, {from("10.10.10.5", 4000, 1)}},
        PrecedenceCase{"limited_broadcast_reaches_wildcard",
                       {{"0.0.0.0", 67, nullptr, 0, false}},
                       {to("255.255.255.255", 67, 0), to("10.10.10.255", 67, 0)}},
        PrecedenceCase{"subnet_broadcast_reaches_the_subnet_address",
                       {{"10.10.10.2", 67, nullptr, 0, false}, {"10.10.10.2", 67, "10.10.10.5", 4000, false}},
                       {to("10.10.10.255", 67, 1), {"10.10.10.6", 4000, "10.10.10.255", 67, 0}}},
        PrecedenceCase{"own_address_without_pcb_is_refused", {kBound}, {to("10.10.10.2", 53, kNobody)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the indexes follow every change ----------------------------------------------------------

struct ChangeCase {
    const char* name;
    std::vector<PcbSpec> pcbs;
    // Gets m_made and the fixture. The table passes generic lambdas, which std::function
    // instantiates with exactly these types, so they can reach only the public members of
    // UdpIndex.
    std::function<void(std::vector<struct udp_pcb*>&, UdpIndex&)> change;
    std::vector<Datagram> datagrams; // after the change
};

class UdpIndexChange : public UdpIndex, public ::testing::WithParamInterface<ChangeCase> {};

// The consistency check stands between the change and the datagrams, so that damage done by the
// change itself is seen before any match can reorder the entries.
TEST_P(UdpIndexChange, DatagramsFollowTheChange)
{
    make(GetParam().pcbs);
    GetParam().change(m_made, *this);
    EXPECT_TRUE(udp_index_consistent());
    expectTakers(GetParam().datagrams);
}

// Returns void because ASSERT_EQ needs that. Calling it on a PCB that is already connected
// replaces the remote end, which must move the PCB to its new key.
void connectTo(struct udp_pcb* pcb, const char* remote, u16_t port)
{
    const ip_addr_t addr = kvtest::ipAddr(remote);
    ASSERT_EQ(udp_connect(pcb, &addr, port), ERR_OK);
}
void bindTo(struct udp_pcb* pcb, const char* local, u16_t port)
{
    const ip_addr_t addr = kvtest::ipAddr(local);
    ASSERT_EQ(udp_bind(pcb, &addr, port), ERR_OK);
}

INSTANTIATE_TEST_SUITE_P(Table, UdpIndexChange,
                         ::testing::Values(
                             ChangeCase{"removed_connected_leaves_it_to_the_bound",
                                        {kConnected, kBound},
                                        [](auto& pcbs, auto& self) { self.removePcb(pcbs[0]); },
                                        {from("10.10.10.5", 4000, 1)}},
                             ChangeCase{"removed_bound_leaves_it_to_the_listener",
                                        {kBound, kAnyRemote},
                                        [](auto& pcbs, auto& self) { self.removePcb(pcbs[0]); },
                                        {from("10.10.10.6", 4000, 1), from("10.10.10.6", 4001, kListener)}},
                             ChangeCase{"disconnected_takes_every_sender",
                                        {kConnected},
                                        [](auto& pcbs, auto&) { udp_disconnect(pcbs[0]); },
                                        {from("10.10.10.6", 5000, 0), from("10.10.10.5", 4000, 0)}},
                             ChangeCase{"reconnected_follows_its_new_remote",
                                        {kConnected},
                                        [](auto& pcbs, auto&) { connectTo(pcbs[0], "10.10.10.6", 5000); },
                                        {from("10.10.10.5", 4000, kListener), from("10.10.10.6", 5000, 0)}},
                             ChangeCase{"bound_then_connected_stops_taking_others",
                                        {kBound},
                                        [](auto& pcbs, auto&) { connectTo(pcbs[0], "10.10.10.5", 4000); },
                                        {from("10.10.10.6", 4000, kListener), from("10.10.10.5", 4000, 0)}},
                             ChangeCase{"connected_to_a_wildcard_remote",
                                        {kConnected},
                                        [](auto& pcbs, auto&) { connectTo(pcbs[0], "0.0.0.0", 4000); },
                                        {from("10.10.10.6", 4000, 0), from("10.10.10.6", 4001, kListener)}},
                             ChangeCase{"rebound_to_another_port",
                                        {kConnected},
                                        [](auto& pcbs, auto&) { bindTo(pcbs[0], "192.0.2.53", 54); },
                                        {to("192.0.2.53", 53, kListener), to("192.0.2.53", 54, 0)}},
                             ChangeCase{"rebound_to_another_address",
                                        {kConnected},
                                        [](auto& pcbs, auto&) { bindTo(pcbs[0], "192.0.2.99", 53); },
                                        {to("192.0.2.53", 53, kListener), to("192.0.2.99", 53, 0)}},
                             ChangeCase{"rebound_to_the_wildcard_address",
                                        {kConnected},
                                        [](auto& pcbs, auto&) { bindTo(pcbs[0], "0.0.0.0", 53); },
                                        {to("198.51.100.1", 53, 0), to("198.51.100.1", 54, kListener)}},
                             ChangeCase{"made_hashed_leaves_the_demultiplexing",
                                        {kConnected},
                                        [](auto& pcbs, auto& self) {
                                            // The PCB is already connected as a plain one here.
                                            // The mode is switched first and the connect to the
                                            // same remote follows, so the connect runs in the new
                                            // mode.
                                            ASSERT_EQ(udp_bind_netif_mode(pcbs[0], &self.netif(), 1), ERR_OK);
                                            connectTo(pcbs[0], "10.10.10.5", 4000);
                                        },
                                        // Now found through the connection hash: by its client, whatever the server.
                                        {to("198.51.100.1", 123, 0)}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- binding ----------------------------------------------------------------------------------

struct BindCase {
    const char* name;
    std::function<void(UdpIndex&, std::vector<struct udp_pcb*>&)> steps; // on three fresh PCBs
};

// Works on PCBs that make() has not touched, since the rows need control over when, and whether,
// SOF_REUSEADDR is set.
class UdpBindRegistry : public UdpIndex, public ::testing::WithParamInterface<BindCase> {};

TEST_P(UdpBindRegistry, ConflictsFollowBindsAndRemovals)
{
    std::vector<struct udp_pcb*> pcbs;
    // The PCBs start unbound and without options, so two binds to one address conflict unless the
    // steps set the option.
    for (int i = 0; i < 3; ++i) {
        pcbs.push_back(udp_new());
        // Needed for removePcb, which looks the PCB up in m_flows.
        m_flows.push_back(pcbs.back());
    }
    GetParam().steps(*this, pcbs);
    EXPECT_TRUE(udp_index_consistent());
}

// Hands the result back instead of asserting like bindTo, because the rows expect ERR_USE as often
// as they build on ERR_OK.
err_t bindAt(struct udp_pcb* pcb, const char* local, u16_t port)
{
    const ip_addr_t addr = kvtest::ipAddr(local);
    return udp_bind(pcb, &addr, port);
}

// The rule behind the rows: a PCB may join an address and port only if it and the members already
// there all have SOF_REUSEADDR. Each row then checks that membership follows a removal or a
// rebind.
INSTANTIATE_TEST_SUITE_P(Table, UdpBindRegistry,
                         ::testing::Values(BindCase{"removal_frees_the_address",
                                                    [](UdpIndex& self, auto& pcbs) {
                                                        ASSERT_EQ(bindAt(pcbs[0], "192.0.2.53", 53), ERR_OK);
                                                        EXPECT_EQ(bindAt(pcbs[1], "192.0.2.53", 53), ERR_USE);
                                                        self.removePcb(pcbs[0]);
                                                        // The same call as the refused one. It also shows
                                                        // that a refused bind leaves the PCB usable.
                                                        EXPECT_EQ(bindAt(pcbs[1], "192.0.2.53", 53), ERR_OK);
                                                    }},
                                           BindCase{"rebind_frees_the_old_address_and_takes_the_new",
                                                    [](UdpIndex&, auto& pcbs) {
                                                        ASSERT_EQ(bindAt(pcbs[0], "192.0.2.53", 53), ERR_OK);
                                                        ASSERT_EQ(bindAt(pcbs[0], "192.0.2.53", 54), ERR_OK);
                                                        // PCB 0 has moved to port 54, so its old port must
                                                        // be free although PCB 0 still exists; the next line
                                                        // checks that the new one is taken.
                                                        EXPECT_EQ(bindAt(pcbs[1], "192.0.2.53", 53), ERR_OK);
                                                        EXPECT_EQ(bindAt(pcbs[2], "192.0.2.53", 54), ERR_USE);
                                                    }},
                                           BindCase{"rebind_to_its_own_address_is_no_conflict",
                                                    [](UdpIndex&, auto& pcbs) {
                                                        ASSERT_EQ(bindAt(pcbs[0], "192.0.2.53", 53), ERR_OK);
                                                        // Without the option set, this passes only if the
                                                        // conflict check leaves the PCB itself out.
                                                        EXPECT_EQ(bindAt(pcbs[0], "192.0.2.53", 53), ERR_OK);
                                                    }},
                                           BindCase{"rebind_with_the_option_shares_the_address",
                                                    [](UdpIndex&, auto& pcbs) {
                                                        ASSERT_EQ(bindAt(pcbs[0], "192.0.2.53", 53), ERR_OK);
                                                        // Set after the bind and still effective: what
                                                        // counts is the holder's option at the time another
                                                        // PCB asks for the address.
                                                        ip_set_option(pcbs[0], SOF_REUSEADDR);
                                                        ip_set_option(pcbs[1], SOF_REUSEADDR);
                                                        ip_set_option(pcbs[2], SOF_REUSEADDR);
                                                        EXPECT_EQ(bindAt(pcbs[1], "192.0.2.53", 53), ERR_OK);
                                                        // PCB 0 binds again to an address it now shares with
                                                        // PCB 1. This must neither conflict nor leave behind
                                                        // a state that would keep PCB 2 out.
                                                        ASSERT_EQ(bindAt(pcbs[0], "192.0.2.53", 53), ERR_OK);
                                                        EXPECT_EQ(bindAt(pcbs[2], "192.0.2.53", 53), ERR_OK);
                                                    }},
                                           BindCase{"an_exclusive_member_blocks_reusers_until_it_leaves",
                                                    [](UdpIndex&, auto& pcbs) {
                                                        ASSERT_EQ(bindAt(pcbs[0], "192.0.2.53", 53), ERR_OK);
                                                        ip_set_option(pcbs[1], SOF_REUSEADDR);
                                                        // The newcomer's option is not enough while a holder
                                                        // without it sits on the address.
                                                        EXPECT_EQ(bindAt(pcbs[1], "192.0.2.53", 53), ERR_USE);
                                                        // Moving to port 99 takes the exclusive holder off
                                                        // port 53, after which the same request by PCB 1
                                                        // succeeds.
                                                        ASSERT_EQ(bindAt(pcbs[0], "192.0.2.53", 99), ERR_OK);
                                                        EXPECT_EQ(bindAt(pcbs[1], "192.0.2.53", 53), ERR_OK);
                                                    }},
                                           BindCase{"chosen_ports_are_free_and_distinct",
                                                    [](UdpIndex&, auto& pcbs) {
                                                        for (struct udp_pcb* pcb : pcbs) {
                                                            // Port 0 asks the stack to pick one, and the pick is
                                                            // read back from local_port.
                                                            ASSERT_EQ(udp_bind(pcb, IP4_ADDR_ANY, 0), ERR_OK);
                                                            EXPECT_GE(pcb->local_port, UDP_LOCAL_PORT_RANGE_START);
                                                        }
                                                        // All three pairs are compared, because the first
                                                        // and last could be equal even when both differ from
                                                        // the middle one.
                                                        EXPECT_NE(pcbs[0]->local_port, pcbs[1]->local_port);
                                                        EXPECT_NE(pcbs[1]->local_port, pcbs[2]->local_port);
                                                        EXPECT_NE(pcbs[0]->local_port, pcbs[2]->local_port);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- many flows on one server address ---------------------------------------------------------

TEST_F(UdpIndex, ThousandsOfFlowsOnOneServerEachGetTheirOwn)
{
    // Must stay below UDP_MAX_PCBS with room for the listener, or udp_new returns null and make()
    // fails.
    constexpr int kFlows = 3000;
    std::vector<PcbSpec> specs;
    std::vector<std::string> clients;
    // The specs hold c_str() pointers into these strings, and a reallocation could move the
    // characters. All strings are therefore in place before the next loop takes the first pointer.
    clients.reserve(kFlows);
    for (int i = 0; i < kFlows; ++i) {
        clients.push_back("10.20." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    }
    for (int i = 0; i < kFlows; ++i) {
        // Ports run from 1024 to 4023, so each flow has its own address and its own port while the
        // local end is the same for all.
        specs.push_back(
            {"192.0.2.53", 53, clients[static_cast<size_t>(i)].c_str(), static_cast<u16_t>(1024 + i), false});
    }
    make(specs);
    std::vector<Datagram> datagrams;
    for (int i = 0; i < kFlows; ++i) {
        datagrams.push_back(from(clients[static_cast<size_t>(i)].c_str(), static_cast<u16_t>(1024 + i), i));
    }
    expectTakers(datagrams);
    // Removes every second flow. The indexes into m_made stay valid because removePcb does not
    // shrink it.
    for (int i = 0; i < kFlows; i += 2) {
        removePcb(m_made[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < kFlows; ++i) {
        // A removed flow's client must now reach the listener, and its odd neighbour must still
        // get its own PCB, which shows that removal took out only the right entries.
        datagrams[static_cast<size_t>(i)].taker = i % 2 == 0 ? kListener : i;
    }
    expectTakers(datagrams);
}

} // namespace
