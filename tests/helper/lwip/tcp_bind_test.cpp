// Binding by interface name and by port, listening and connecting rules of TCP PCBs.
#include "helper/lwip/TcpTestSegments.h"

namespace kvtest {
namespace {

class TcpBindTest : public LwipTestNetif {
protected:
    // Closes what the tests handed to track while the interface still exists. A test that closes a
    // PCB itself must therefore not track it.
    void TearDown() override
    {
        for (struct tcp_pcb* p : m_pcbs) {
            tcp_close(p);
        }
        LwipTestNetif::TearDown();
    }
    // Returns its argument so it can wrap an allocation directly; a null passes through without
    // being recorded.
    struct tcp_pcb* track(struct tcp_pcb* p)
    {
        if (p != nullptr) {
            m_pcbs.push_back(p);
        }
        return p;
    }
    std::vector<struct tcp_pcb*> m_pcbs;
};

struct NameCase {
    const char* name;
    uint8_t firstType;
    bool firstListens;
    uint8_t secondType;
    err_t expect;
};

class TcpBindNameTest : public TcpBindTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(TcpBindNameTest, SecondBindOfTheSameName)
{
    const NameCase& c = GetParam();
    struct tcp_pcb* first = tcp_new_ip_type(c.firstType);
    ASSERT_EQ(tcp_bind_to_netif(first, "ho0"), ERR_OK);
    if (c.firstListens) {
        // tcp_listen replaces the PCB with a new one and frees the old, so the old pointer is dead
        // from here on. That is why tracking waits until after this step.
        first = tcp_listen(first);
        ASSERT_NE(first, nullptr);
        // A bind by name reserves no port, so the listener's port stays 0.
        EXPECT_EQ(first->local_port, 0);
    }
    track(first);
    struct tcp_pcb* second = tcp_new_ip_type(c.secondType);
    EXPECT_EQ(tcp_bind_to_netif(second, "ho0"), c.expect);
    // After success the fixture closes the second PCB, after a refusal it is closed here, so it is
    // closed once either way.
    if (c.expect == ERR_OK) {
        track(second);
    } else {
        tcp_close(second);
    }
}

// A name conflicts only where the address types overlap: IPv4 and IPv6 can share it, while the any
// type collides with IPv6 in either order. The first row shows that a bound PCB already holds the
// name before it listens.
INSTANTIATE_TEST_SUITE_P(Tcp, TcpBindNameTest,
                         ::testing::Values(NameCase{"boundV4V4", IPADDR_TYPE_V4, false, IPADDR_TYPE_V4, ERR_USE},
                                           NameCase{"listeningV4V4", IPADDR_TYPE_V4, true, IPADDR_TYPE_V4, ERR_USE},
                                           NameCase{"v4ThenV6", IPADDR_TYPE_V4, true, IPADDR_TYPE_V6, ERR_OK},
                                           NameCase{"anyThenV6", IPADDR_TYPE_ANY, false, IPADDR_TYPE_V6, ERR_USE},
                                           NameCase{"v6ThenAny", IPADDR_TYPE_V6, true, IPADDR_TYPE_ANY, ERR_USE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpBindTest, ClosingANameBoundPcbFreesTheName)
{
    struct tcp_pcb* a = tcp_new_ip_type(IPADDR_TYPE_V4);
    ASSERT_EQ(tcp_bind_to_netif(a, "ho0"), ERR_OK);
    // The refused connect leaves the PCB with its owner, so it still has to be closed, and that
    // close must release the name.
    EXPECT_EQ(tcp_connect(a, IP4_ADDR_ANY, 80, nullptr), ERR_VAL);
    ASSERT_EQ(tcp_close(a), ERR_OK);
    struct tcp_pcb* b = track(tcp_new_ip_type(IPADDR_TYPE_V4));
    EXPECT_EQ(tcp_bind_to_netif(b, "ho0"), ERR_OK);
}

TEST_F(TcpBindTest, PortBindConflicts)
{
    struct tcp_pcb* a = track(tcp_new());
    ASSERT_EQ(tcp_bind(a, IP4_ADDR_ANY, 8080), ERR_OK);
    struct tcp_pcb* b = tcp_new();
    const ip_addr_t addr = ipAddr("10.10.10.2");
    // The wildcard address covers every local address, so binding one specific address to the same
    // port collides with it.
    EXPECT_EQ(tcp_bind(b, &addr, 8080), ERR_USE);
    // Sharing the port takes the option on both PCBs, not just on the newcomer.
    b->so_options |= SOF_REUSEADDR;
    a->so_options |= SOF_REUSEADDR;
    EXPECT_EQ(tcp_bind(b, &addr, 8080), ERR_OK);
    track(b);
    struct tcp_pcb* c = track(tcp_new());
    // Port 0 asks the stack to choose one from its own range, 0xc000 to 0xfffe.
    ASSERT_EQ(tcp_bind(c, nullptr, 0), ERR_OK);
    EXPECT_GE(c->local_port, 0xc000);
    EXPECT_LE(c->local_port, 0xfffe);
}

TEST_F(TcpBindTest, AddressInfoOfEitherEnd)
{
    struct tcp_pcb* a = track(tcp_new());
    const ip_addr_t addr = ipAddr("10.10.10.2");
    ASSERT_EQ(tcp_bind(a, &addr, 8081), ERR_OK);
    ip_addr_t got;
    uint16_t port = 0;
    ASSERT_EQ(tcp_tcp_get_tcp_addrinfo(a, 1, &got, &port), ERR_OK);
    EXPECT_TRUE(ip_addr_cmp(&got, &addr));
    EXPECT_EQ(port, 8081);
    // A 0 asks for the remote end, and the address may be left out. The port still holds 8081 from
    // the call above, so reading 0 shows it was written.
    ASSERT_EQ(tcp_tcp_get_tcp_addrinfo(a, 0, nullptr, &port), ERR_OK);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(tcp_tcp_get_tcp_addrinfo(nullptr, 1, &got, &port), ERR_VAL);
    tcp_txnow(); // nothing held back: no effect, no crash
}

// tcp_write takes at most tcp_sndbuf bytes: a write one byte larger than the room left is refused
// whole, one that fits exactly is taken.
TEST_F(TcpSegmentsTest, WriteTakesAtMostTheSendBuffer)
{
    struct tcp_pcb* pcb = connect(43001);
    ASSERT_NE(pcb, nullptr);
    const std::vector<uint8_t> chunk(0xffff, 'b');
    // Each full chunk is 65535 bytes, the most one call can carry. The strict comparison leaves at
    // least one byte free after each write, and the loop ends when the rest fits into one call.
    while (tcp_sndbuf(pcb) > chunk.size()) {
        ASSERT_EQ(tcp_write(pcb, chunk.data(), static_cast<u16_t>(chunk.size()), TCP_WRITE_FLAG_COPY), ERR_OK);
    }
    const tcpwnd_size_t room = tcp_sndbuf(pcb);
    ASSERT_GT(room, 0u);
    EXPECT_EQ(tcp_write(pcb, chunk.data(), static_cast<u16_t>(room + 1), TCP_WRITE_FLAG_COPY), ERR_MEM);
    // An unchanged room shows that nothing of the refused write was queued.
    EXPECT_EQ(tcp_sndbuf(pcb), room);
    EXPECT_EQ(tcp_write(pcb, chunk.data(), static_cast<u16_t>(room), TCP_WRITE_FLAG_COPY), ERR_OK);
    EXPECT_EQ(tcp_sndbuf(pcb), 0u);
}

// With Nagle on, a second small write waits for the ACK of the first.
TEST_F(TcpSegmentsTest, NagleHoldsASmallWriteWhileDataIsUnacknowledged)
{
    struct tcp_pcb* pcb = connect(43000);
    ASSERT_NE(pcb, nullptr);
    // Clears what the handshake sent, so the counts below cover data segments only.
    takeSent();
    ASSERT_EQ(tcp_write(pcb, "a", 1, TCP_WRITE_FLAG_COPY), ERR_OK);
    tcp_output(pcb);
    ASSERT_EQ(takeSent().size(), 1u);
    ASSERT_EQ(tcp_write(pcb, "b", 1, TCP_WRITE_FLAG_COPY), ERR_OK);
    tcp_output(pcb);
    EXPECT_TRUE(takeSent().empty()) << "Nagle holds a small segment while data is unacknowledged";
    TcpSegment ack;
    ack.sport = 43000;
    ack.seq = 1001;
    // The server's SYN takes one sequence number and the byte "a" another, so this acknowledges
    // everything sent so far.
    ack.ack = m_serverIsn + 2;
    ack.flags = TCP_ACK;
    send(ack);
    // No tcp_output call is needed here: processing the ACK itself sends the held byte.
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 1u);
}

} // namespace
} // namespace kvtest
