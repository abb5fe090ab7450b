// Finding the connection of a segment among thousands: the four-tuple index of active and
// TIME_WAIT PCBs, as the table grows and as connections come and go.
#include <random>

#include "helper/lwip/TcpTestSegments.h"

namespace kvtest {
namespace {

using TcpIndexTest = TcpSegmentsTest;

struct Conn {
    std::unique_ptr<TcpPeerFlow> flow;
    struct tcp_pcb* pcb = nullptr;
};

// Client ports and destinations vary together, so tuples differ in every field.
// The accept callback of the fixture leaves each new PCB in `*accepted`.
std::vector<Conn> openMany(TcpTestPeer& peer, size_t n, struct tcp_pcb** accepted)
{
    std::vector<Conn> conns(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string dst = "198.51." + std::to_string(100 + i % 7) + "." + std::to_string(1 + i % 250);
        conns[i].flow = std::make_unique<TcpPeerFlow>(peer, static_cast<uint16_t>(20000 + i), dst,
                                                      static_cast<uint16_t>(80 + i % 3));
        *accepted = nullptr;
        EXPECT_TRUE(conns[i].flow->open(static_cast<uint32_t>(1000 + i)));
        conns[i].pcb = *accepted;
    }
    return conns;
}

// Every segment reaches its own connection, in any order, while the table grows from 64 buckets
// to thousands, and after half of the connections are gone.
TEST_F(TcpIndexTest, EachSegmentFindsItsOwnConnection)
{
    constexpr size_t kConns = 3000;
    std::vector<Conn> conns = openMany(*m_peer, kConns, &m_accepted);
    std::vector<size_t> order(kConns);
    for (size_t i = 0; i < kConns; ++i) {
        order[i] = i;
        ASSERT_NE(conns[i].pcb, nullptr) << i;
    }
    std::mt19937 rng(7);
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
        conns[i].flow->sendData(Bytes(1 + i % 5, 'd'));
        EXPECT_EQ(conns[i].pcb->rcv_nxt, conns[i].flow->sndNxt()) << i;
    }
    for (size_t i = 0; i < kConns; i += 2) {
        tcp_abort(conns[i].pcb);
        conns[i].pcb = nullptr;
    }
    m_peer->take();
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
        conns[i].flow->sendData(Bytes(3, 'e'));
        const auto answer = conns[i].flow->take();
        if (conns[i].pcb == nullptr) {
            ASSERT_EQ(answer.size(), 1u) << i;
            EXPECT_EQ(answer[0].flags & TCP_RST, TCP_RST) << "an aborted connection is not found";
        } else {
            EXPECT_EQ(conns[i].pcb->rcv_nxt, conns[i].flow->sndNxt()) << i;
        }
    }
    EXPECT_EQ(tcp_index_size(), kConns / 2);
}

// A connection tied to another interface is passed over, as in a walk of the list: its segments
// reach the listener, which resets the unknown ACK.
TEST_F(TcpIndexTest, ConnectionOnAnotherInterfaceIsNotMatched)
{
    TcpPeerFlow flow(*m_peer, 21000);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    pcb->netif_idx = static_cast<uint8_t>(netif_get_index(m_peer->netif()) + 1);
    flow.sendData(Bytes(4, 'x'));
    const auto answer = flow.take();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].flags, TCP_RST | TCP_ACK);
    EXPECT_TRUE(m_appData.empty());
}

// A connection moves from the active part of the index to TIME_WAIT and out again.
TEST_F(TcpIndexTest, TimeWaitConnectionsAreIndexedUntilTheyEnd)
{
    TcpPeerFlow flow(*m_peer, 21001);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(tcp_index_size(), 1u);
    ASSERT_EQ(tcp_close(pcb), ERR_OK);
    flow.take();
    flow.sendFin();
    ASSERT_NE(tcp_tw_pcbs, nullptr);
    EXPECT_TRUE(tcp_index_holds(tcp_tw_pcbs));
    EXPECT_EQ(tcp_index_size(), 1u);
    m_peer->advance(122000);
    EXPECT_EQ(tcp_tw_pcbs, nullptr);
    EXPECT_EQ(tcp_index_size(), 0u);
}

} // namespace
} // namespace kvtest
