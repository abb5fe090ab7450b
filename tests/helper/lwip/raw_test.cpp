// Raw ICMP PCBs: identifier matching in the first pass, the by-name listener in the second,
// truncated messages, and the identifier stamp on output.
#include "lwip/raw.h"

#include <gtest/gtest.h>

#include "LwipTestNetif.h"
#include "lwip/prot/icmp.h"

namespace {

using kvtest::Bytes;

// Every test starts with a listener bound to the interface by name; makeIdPcb adds PCBs tied to
// one echo identifier. Both kinds report through onRecv into m_got, so a test can tell which PCB
// got a message.
class Raw : public kvtest::LwipTestNetif {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the binds below need the interface and its name
        // "ho0".
        LwipTestNetif::SetUp();
        m_listener = raw_new_ip_type(IPADDR_TYPE_V4, IP_PROTO_ICMP);
        raw_bind_netif(m_listener, &m_netif);
        ASSERT_EQ(raw_bind_to_netif(m_listener, "ho0"), ERR_OK);
        raw_recv(m_listener, onRecv, this);
    }
    void TearDown() override
    {
        // The PCBs refer to the interface and carry this fixture as callback argument, so they are
        // removed before the base fixture is torn down.
        for (struct raw_pcb* pcb : m_pcbs) {
            raw_remove(pcb);
        }
        raw_remove(m_listener);
        LwipTestNetif::TearDown();
    }
    // Takes the identifier in network byte order. The PCB's local address is the server the client
    // is pinging, not the interface's own, so it matches that client's requests and its replies
    // carry the server as source.
    struct raw_pcb* makeIdPcb(u16_t idNet)
    {
        struct raw_pcb* pcb = raw_new(IP_PROTO_ICMP);
        EXPECT_EQ(raw_bind_netif_mode(pcb, &m_netif, 0, idNet), ERR_OK);
        ip_addr_t server = kvtest::ipAddr("192.0.2.53");
        ip_addr_t client = kvtest::ipAddr("10.10.10.5");
        EXPECT_EQ(raw_bind(pcb, &server), ERR_OK);
        EXPECT_EQ(raw_connect(pcb, &client), ERR_OK);
        raw_recv(pcb, onRecv, this);
        m_pcbs.push_back(pcb);
        return pcb;
    }
    static u8_t onRecv(void* arg, struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* addr)
    {
        auto* self = static_cast<Raw*>(arg);
        // ipaddr_ntoa returns a shared static buffer. Each result is copied into its string before
        // the next call overwrites it, as a braced list is evaluated from left to right.
        self->m_got.push_back({pcb, ipaddr_ntoa(addr), ipaddr_ntoa(&self->m_listener->remote_ip),
                               static_cast<uint8_t>(pbuf_get_at(p, 0))});
        pbuf_free(p);
        // A result of 1 says the message was taken, which is why the buffer is freed here. With 0
        // it would still belong to the stack and must not be freed.
        return 1;
    }
    struct Got {
        struct raw_pcb* pcb;
        std::string src;
        // The listener's remote_ip at the time of the call. For messages that reach the listener
        // it holds the address the client was pinging.
        std::string listenerRemote;
        uint8_t firstByte;
    };
    struct raw_pcb* m_listener = nullptr;
    std::vector<struct raw_pcb*> m_pcbs;
    std::vector<Got> m_got;
};

struct IdCase {
    const char* name;
    bool withIdPcb; // identifier PCB for 0x1234 exists
    // Host byte order; converted when the packet is built.
    u16_t id;
    bool toIdPcb;
};

class RawIdentifier : public Raw, public ::testing::WithParamInterface<IdCase> {};

TEST_P(RawIdentifier, MatchesByEchoIdentifier)
{
    struct raw_pcb* idPcb = GetParam().withIdPcb ? makeIdPcb(htons(0x1234)) : nullptr;
    input(kvtest::icmpEcho("10.10.10.5", "192.0.2.53", htons(GetParam().id)));
    // Exactly one entry: a message taken by the identifier PCB must not reach the listener as
    // well.
    ASSERT_EQ(m_got.size(), 1u);
    EXPECT_EQ(m_got[0].pcb, GetParam().toIdPcb ? idPcb : m_listener);
    EXPECT_EQ(m_got[0].src, "10.10.10.5");
    EXPECT_EQ(m_got[0].firstByte, ICMP_ECHO) << "payload starts at the ICMP header";
    if (!GetParam().toIdPcb) {
        EXPECT_EQ(m_got[0].listenerRemote, "192.0.2.53");
    }
    EXPECT_TRUE(s_sent.empty()) << "taken messages are not answered by the stack";
}

// The last row misses the PCB's identifier by one, so the message falls through to the listener.
INSTANTIATE_TEST_SUITE_P(Table, RawIdentifier,
                         ::testing::Values(IdCase{"listener_only", false, 0x1234, false},
                                           IdCase{"same_identifier", true, 0x1234, true},
                                           IdCase{"other_identifier", true, 0x1235, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Raw, TruncatedMessageIsNotMatchedByIdentifier)
{
    // Identifier 0 equals the zero bytes in the message, so a match on them would show up in
    // m_got.
    makeIdPcb(0);
    // Six bytes of ICMP: the identifier would lie beyond the message. Nothing reads it; the
    // message goes on to the ICMP layer, which drops it.
    Bytes icmp = {ICMP_ECHO, 0, 0, 0, 0, 0};
    input(kvtest::ipv4Packet(IP_PROTO_ICMP, "10.10.10.5", "192.0.2.53", icmp));
    EXPECT_TRUE(m_got.empty());
    EXPECT_TRUE(s_sent.empty());
}

TEST_F(Raw, UdpNeverReachesRawPcbs)
{
    input(kvtest::udpPacket("10.10.10.5", 4000, "192.0.2.53", 53, {0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(m_got.empty());
}

TEST_F(Raw, NoRawPcbLeavesEchoToTheStack)
{
    raw_remove(m_listener);
    // Stored in m_listener again so that TearDown removes a live PCB and not the one just freed.
    m_listener = raw_new(IP_PROTO_ICMP); // unbound, no callback: matches nothing
    input(kvtest::icmpEcho("10.10.10.5", "10.10.10.2", htons(7)));
    ASSERT_EQ(s_sent.size(), 1u);
    // Byte 20 is the ICMP type, right after an IP header of 20 bytes.
    EXPECT_EQ(s_sent[0][20], ICMP_ER);
}

TEST_F(Raw, SendStampsTheIdentifier)
{
    struct raw_pcb* pcb = makeIdPcb(htons(0x1234));
    // The identifier bytes hold 0x99 so that an unstamped reply would be noticed; the checksum is
    // left at zero for the stack to fill in.
    Bytes reply = {ICMP_ER, 0, 0, 0, 0x99, 0x99, 0, 1, 'd', 'a', 't', 'a'};
    struct pbuf* p = pbuf_alloc(PBUF_IP, static_cast<u16_t>(reply.size()), PBUF_RAM);
    pbuf_take(p, reply.data(), p->len);
    ASSERT_EQ(raw_send(pcb, p), ERR_OK);
    // raw_send does not take over the buffer, so the caller frees it.
    pbuf_free(p);
    ASSERT_EQ(s_sent.size(), 1u);
    const Bytes& out = s_sent[0];
    // The identifier sits at offset 4 of the ICMP message, so at 20 + 4 in the packet, high byte
    // first.
    EXPECT_EQ(out[24], 0x12);
    EXPECT_EQ(out[25], 0x34);
    // Summing a message together with its correct checksum gives 0, so this also shows that the
    // checksum was computed after the stamp.
    EXPECT_EQ(inet_chksum(out.data() + 20, static_cast<u16_t>(out.size() - 20)), 0);
    uint32_t src;
    uint32_t dst;
    std::memcpy(&src, &out[12], 4);
    std::memcpy(&dst, &out[16], 4);
    EXPECT_EQ(src, kvtest::ip4("192.0.2.53"));
    EXPECT_EQ(dst, kvtest::ip4("10.10.10.5"));
}

// A PCB that was never given an identifier takes only echoes with identifier 0; the one with 5
// goes on to the listener.
TEST_F(Raw, PcbWithoutIdentifierUsesZero)
{
    struct raw_pcb* pcb = raw_new(IP_PROTO_ICMP);
    raw_recv(pcb, onRecv, this);
    m_pcbs.push_back(pcb);
    input(kvtest::icmpEcho("10.10.10.5", "192.0.2.53", 0));
    input(kvtest::icmpEcho("10.10.10.5", "192.0.2.53", htons(5)));
    ASSERT_EQ(m_got.size(), 2u);
    EXPECT_EQ(m_got[0].pcb, pcb);
    EXPECT_EQ(m_got[1].pcb, m_listener);
}

} // namespace
