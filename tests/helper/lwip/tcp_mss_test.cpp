// The send MSS: taken from the SYN that opens a connection only, never above our own MSS and never
// above what the path holds (the interface MTU for IPv4, the path MTU neighbour discovery learned
// for IPv6).
#include "helper/lwip/Ip6TestNetif.h"
#include "helper/lwip/TcpTestSegments.h"
#include "lwip/tcp_options.h"

namespace kvtest {
namespace {

std::vector<TcpSegment> dataOnly(std::vector<TcpSegment> segs)
{
    segs.erase(std::remove_if(segs.begin(), segs.end(), [](const TcpSegment& s) { return s.data.empty(); }),
               segs.end());
    return segs;
}

struct SynMssCase {
    const char* name;
    uint16_t mtu;
    uint16_t synMss;
    uint16_t expectOffered; // the MSS option of our SYN-ACK
    uint16_t expectMss;
};

class TcpSynMssTest : public TcpSegmentsTest, public ::testing::WithParamInterface<SynMssCase> {};

TEST_P(TcpSynMssTest, SendMssIsTheSynsWithinOursAndThePaths)
{
    const SynMssCase& c = GetParam();
    m_peer->netif()->mtu = c.mtu;
    TcpPeerFlow flow(*m_peer, 52000);
    m_accepted = nullptr;
    TcpSegment syn = flow.segment(TCP_SYN);
    syn.seq = 1000;
    syn.options = {2, 4, static_cast<uint8_t>(c.synMss >> 8), static_cast<uint8_t>(c.synMss)};
    flow.send(syn);
    const auto synAck = flow.take();
    ASSERT_EQ(synAck.size(), 1u);
    EXPECT_EQ(kvproxy::parseTcpMssOption(synAck[0].options.data(), synAck[0].options.size()), c.expectOffered);
    flow.sendAck();
    ASSERT_NE(m_accepted, nullptr);
    EXPECT_EQ(m_accepted->mss, c.expectMss);
    // What leaves is cut at that size.
    ASSERT_EQ(write(m_accepted, pattern(2000)), ERR_OK);
    const auto sent = dataOnly(flow.take());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].data.size(), c.expectMss);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpSynMssTest,
                         ::testing::Values(SynMssCase{"jumboLinkCapsAtOurs", 9000, 9000, 1460, 1460},
                                           SynMssCase{"aboveOursOnAnOrdinaryLink", 1500, 9000, 1460, 1460},
                                           SynMssCase{"zeroMeansOurs", 1500, 0, 1460, 1460},
                                           SynMssCase{"smallerIsTaken", 1500, 536, 1460, 536},
                                           SynMssCase{"smallLinkCapsIt", 1000, 1460, 960, 960}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LaterMssCase {
    const char* name;
    uint32_t ackAhead; // bytes past what the stack sent: not 0 makes the ACK unacceptable
    uint16_t dataLen;
};

class TcpLaterMssTest : public TcpSegmentsTest, public ::testing::WithParamInterface<LaterMssCase> {};

// An MSS option on a segment without SYN changes nothing, whether the segment is taken or refused.
TEST_P(TcpLaterMssTest, AnMssOptionAfterTheHandshakeIsIgnored)
{
    const LaterMssCase& c = GetParam();
    TcpPeerFlow flow(*m_peer, 52001);
    struct tcp_pcb* pcb = open(flow);
    ASSERT_NE(pcb, nullptr);
    TcpSegment s = flow.segment(TCP_ACK | (c.dataLen > 0 ? TCP_PSH : 0), pattern(c.dataLen));
    s.ack += c.ackAhead;
    s.options = {2, 4, 0, 16};
    flow.send(s);
    flow.take();
    EXPECT_EQ(pcb->mss, 1460);
    ASSERT_EQ(write(pcb, pattern(1000)), ERR_OK);
    const auto sent = dataOnly(flow.take());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpLaterMssTest,
                         ::testing::Values(LaterMssCase{"unacceptableAck", 1000, 0}, LaterMssCase{"pureAck", 0, 0},
                                           LaterMssCase{"withData", 0, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// An active open takes the MSS of the SYN-ACK only: a segment refused in SYN_SENT (an ACK of
// something else, answered with a RST) leaves it alone, and a SYN-ACK without the option means 536.
TEST_F(TcpSegmentsTest, ActiveOpenTakesTheMssOfTheSynAckOnly)
{
    TcpSegment syn;
    TcpSegment seg;
    struct tcp_pcb* pcb = activeOpen(syn, seg);
    ASSERT_NE(pcb, nullptr);
    seg.ack = syn.seq + 50;
    seg.flags = TCP_ACK;
    seg.options = {2, 4, 0, 16};
    send(seg);
    ASSERT_EQ(pcb->state, SYN_SENT);
    seg.ack = syn.seq + 1;
    seg.flags = TCP_SYN | TCP_ACK;
    seg.options.clear();
    send(seg);
    ASSERT_EQ(pcb->state, ESTABLISHED);
    EXPECT_EQ(pcb->mss, INITIAL_MSS);
    tcp_abort(pcb);
}

// IPv6: a Packet Too Big lowered the path MTU to 1300, so a SYN with MSS 1460 from that host gets
// 1300 - 60 bytes, not what the link's 1500 would allow.
class TcpIp6MssTest : public Ip6TestNetif {};

TEST_F(TcpIp6MssTest, SynFromAHostBehindASmallerPathMtu)
{
    const char* const remote = "2001:db8::99";
    Bytes ptb = fromHex("0200000000000514"); // MTU 1300
    const Bytes quoted = ip6Icmp(kOurs, remote, fromHex("8000000000010001"));
    ptb.insert(ptb.end(), quoted.begin(), quoted.end());
    feed(ip6Icmp("2001:db8::fe", kOurs, ptb, 60));
    const ip6_addr_t dst = addr6(remote);
    ASSERT_EQ(nd6_get_destination_mtu(&dst, &m_netif), 1300);

    struct tcp_pcb* listener = tcp_new_ip_type(IPADDR_TYPE_V6);
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(tcp_bind(listener, IP6_ADDR_ANY, 80), ERR_OK);
    listener = tcp_listen(listener);
    ASSERT_NE(listener, nullptr);

    // A SYN with MSS 1460 from port 40000 (checksums are not verified on input).
    Bytes pk = fromHex("6000000000180640"); // payload 24 bytes, TCP, hop limit 64
    const Bytes src = addrBytes(remote);
    const Bytes ours = addrBytes(kOurs);
    pk.insert(pk.end(), src.begin(), src.end());
    pk.insert(pk.end(), ours.begin(), ours.end());
    const Bytes tcp = fromHex("9c400050000003e8000000006002ffff00000000020405b4");
    pk.insert(pk.end(), tcp.begin(), tcp.end());
    feed(pk);
    ASSERT_NE(tcp_active_pcbs, nullptr);
    EXPECT_EQ(tcp_active_pcbs->mss, 1300 - 60);
    while (tcp_active_pcbs != nullptr) {
        tcp_abort(tcp_active_pcbs);
    }
    tcp_close(listener);
}

} // namespace
} // namespace kvtest
