// The VPN interface beside the gateway's "ho0" of the fixture: which server packets belong to its
// connections (hostile ones included), the bring-up that needs the gateway's stack running, and
// the packets it takes and sends.
#include "lwip/LwipStack.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "LwipTestNetif.h"
#include "common/Singleton.h"
#include "helper/session/RecordingSession.h"
#include "lwip/LwipOutputIcmp.h"
#include "lwip/LwipOutputUdp.h"

namespace {

using kvproxy::BufferPtr;
using kvproxy::EndPointAdapter;
using kvproxy::LwipStack;
using kvtest::Bytes;

// In host byte order, like the address literals given to EndPointAdapter; bringUp takes it in
// network order, hence the htonl at each call.
constexpr uint32_t kVip = 0x0A080002; // 10.8.0.2

class VpnInterface : public kvtest::LwipTestNetif {
protected:
    void SetUp() override
    {
        // The gateway's interface has to be up first: bringUp refuses to join a stack without it.
        LwipTestNetif::SetUp();
        // One instance serves every test in the process, so TearDown has to bring it down again
        // for the next one.
        m_stack = kvproxy::Singleton<LwipStack>::instance();
        ASSERT_TRUE(m_stack->bringUp(m_io, htonl(kVip), 0xFFFFFFFFU, 0,
                                     [this](const BufferPtr& packet) { m_sent.push_back(packet); }));
        m_udp = std::make_shared<kvproxy::lwipOutputUdp>(EndPointAdapter(0x0A080001, 7001, 17, "tunnel", 0, 0),
                                                         EndPointAdapter(0x0A0A0A05, 5000, 17, "tunnel", 0, 0),
                                                         &m_stack->netif);
        m_icmp = std::make_shared<kvproxy::lwipOutputIcmp>(EndPointAdapter(0x0A080001, 0, 1, "tunnel", 0, 0),
                                                           &m_stack->netif);
    }
    void TearDown() override
    {
        // Both outputs hold a pointer to the interface's netif, so they go before it does, and it
        // goes before the gateway's interface.
        m_udp.reset();
        m_icmp.reset();
        m_stack->bringDown();
        LwipTestNetif::TearDown();
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    LwipStack* m_stack = nullptr;
    std::vector<BufferPtr> m_sent;
    std::shared_ptr<kvproxy::lwipOutputUdp> m_udp;
    std::shared_ptr<kvproxy::lwipOutputIcmp> m_icmp;
};

// Works on a copy, so one good packet can feed several cases. The IP header checksum is not
// recomputed.
Bytes withByte(Bytes packet, size_t at, uint8_t value)
{
    packet.at(at) = value;
    return packet;
}

// The header's total length keeps its old value, so the packet claims more bytes than it has.
Bytes cut(Bytes packet, size_t size)
{
    packet.resize(size);
    return packet;
}

TEST_F(VpnInterface, OwnsOnlyWhatOneOfItsConnectionsWaitsFor)
{
    const Bytes udp = kvtest::udpPacket("10.8.0.1", 7001, "10.8.0.2", 5000, {1, 2, 3});
    const uint16_t id = htons(0x1234);
    // The ICMP output takes the identifier of what its flow sends.
    Bytes request = kvtest::icmpEcho("10.8.0.2", "10.8.0.1", id, 8);
    // Drops the 20-byte IP header: the output is given the bare ICMP message.
    request.erase(request.begin(), request.begin() + 20);
    // The extra 64 bytes are headroom in front of the message, where headers can be put without
    // moving it.
    BufferPtr message(new kvproxy::BufferAllocatedType(request.size() + 64, 0));
    message->initHeadroom(64);
    message->append(request.data(), request.size());
    EXPECT_EQ(m_icmp->sendMsg(message, nullptr), request.size());
    ASSERT_EQ(m_sent.size(), 1u) << "the echo request left through the interface's output";

    struct Case {
        const char* name;
        Bytes packet;
        bool owned;
    };
    // The altered first bytes, in numbers: 0x65 is version 6, 0x44 a header of 4 * 4 = 16 bytes,
    // and 0x4F one of 15 * 4 = 60 bytes in a packet of 20 + 8 + 3 = 31. Cut to 22 bytes, only the
    // source port is left behind the header.
    const std::vector<Case> cases = {
        {"udp to its port", udp, true},
        {"udp to another port", kvtest::udpPacket("10.8.0.1", 7001, "10.8.0.2", 5001, {1}), false},
        {"udp to another address", kvtest::udpPacket("10.8.0.1", 7001, "10.8.0.3", 5000, {1}), false},
        {"ipv6 version", withByte(udp, 0, 0x65), false},
        {"header length below 20", withByte(udp, 0, 0x44), false},
        {"header length beyond the bytes", withByte(udp, 0, 0x4F), false},
        {"shorter than its ports", cut(udp, 22), false},
        {"shorter than an IPv4 header", cut(udp, 12), false},
        {"empty", Bytes(), false},
        {"tcp without a connection", withByte(udp, 9, 6), false},
        {"echo reply with its identifier", kvtest::icmpEcho("10.8.0.1", "10.8.0.2", id, 0), true},
        {"echo reply with another identifier", kvtest::icmpEcho("10.8.0.1", "10.8.0.2", htons(0x4321), 0), false},
        {"echo reply from another host", kvtest::icmpEcho("10.8.0.9", "10.8.0.2", id, 0), false},
    };
    for (const Case& c : cases) {
        // For the empty case data() may be null, so the size has to be judged before any byte is
        // read.
        EXPECT_EQ(m_stack->owns(c.packet.data(), c.packet.size()), c.owned) << c.name;
    }

    // A datagram in IP fragments: the later ones follow the first, which carried the ports.
    const Bytes first = kvtest::ipv4Packet(17, "10.8.0.1", "10.8.0.2",
                                           {0x1b, 0x59, 0x13, 0x88, 0, 24, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 77, 0x2000);
    // Offset field 2 means 2 * 8 = 16 bytes, just behind the first fragment's 8-byte UDP header
    // and 8 payload bytes. It carries no ports; only identification 77 ties it to the first.
    const Bytes later = kvtest::ipv4Packet(17, "10.8.0.1", "10.8.0.2", {9, 10, 11, 12, 13, 14, 15, 16}, 77, 0x0002);
    const Bytes stranger = kvtest::ipv4Packet(17, "10.8.0.1", "10.8.0.2", {9, 10, 11, 12}, 78, 0x0002);
    // This call has to come before the next one: owns remembers the first fragment's
    // identification, and 78 was never seen with ports.
    EXPECT_TRUE(m_stack->owns(first.data(), first.size()));
    EXPECT_TRUE(m_stack->owns(later.data(), later.size()));
    EXPECT_FALSE(m_stack->owns(stranger.data(), stranger.size()));
}

// The VPN interface's UDP connection carries every size, the empty keep-alive and the largest UDP
// payload among them, whole both ways (down to the interface cut to its MTU).
TEST_F(VpnInterface, DatagramsOfEverySizeGoBothWaysWhole)
{
    auto session = std::make_shared<kvtest::RecordingSession>();
    m_udp->setSession(session);
    // 65507 is 65535 less 20 bytes of IP header and 8 of UDP header.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{12000}, size_t{65507}}) {
        Bytes payload(size);
        for (size_t i = 0; i < size; ++i) {
            // The pattern starts at size % 256 (224 for 12000, 227 for 65507), so bytes left from
            // the round before would show.
            payload[i] = static_cast<uint8_t>(i * 5 + size);
        }
        m_sent.clear();
        BufferPtr down = kvtest::bufferOf(payload);
        // The empty datagram must also give more than 0, so the result is not a plain count of
        // payload bytes.
        EXPECT_GT(m_udp->sendMsg(down, nullptr), 0u) << size;
        Bytes udp;
        for (const BufferPtr& packet : m_sent) {
            // Joins the fragments in sending order without their IP headers, which leaves one UDP
            // header and the payload.
            udp.insert(udp.end(), packet->data() + 20, packet->data() + packet->size());
        }
        ASSERT_EQ(udp.size(), 8 + size) << size;
        EXPECT_EQ(Bytes(udp.begin() + 8, udp.end()), payload) << size;

        session->deliveries.clear();
        const Bytes up = kvtest::udpPacket("10.8.0.1", 7001, "10.8.0.2", 5000, payload);
        BufferPtr packet = kvtest::bufferOf(up);
        EXPECT_TRUE(m_stack->lwipDataInput(packet)) << size;
        // A poll that runs out of work leaves the io_context stopped; without restart the next
        // round's poll would run nothing.
        m_io->restart();
        m_io->poll();
        ASSERT_EQ(session->deliveries.size(), 1u) << size;
        EXPECT_EQ(session->deliveries[0].bytes, payload) << size;
    }
}

TEST_F(VpnInterface, DownItTakesNothingAndAGatewayLessStackIsNotJoined)
{
    // TearDown brings the interface down a second time after this test, so bringDown has to bear
    // being repeated.
    m_udp->close();
    m_icmp->close();
    m_stack->bringDown();
    EXPECT_FALSE(m_stack->initialized);
    EXPECT_EQ(netif_secondary, nullptr);
    const Bytes udp = kvtest::udpPacket("10.8.0.1", 7001, "10.8.0.2", 5000, {1, 2, 3});
    EXPECT_FALSE(m_stack->owns(udp.data(), udp.size()));
    BufferPtr buffer(new kvproxy::BufferAllocatedType(udp.size(), 0));
    buffer->append(udp.data(), udp.size());
    EXPECT_FALSE(m_stack->lwipDataInput(buffer)) << "no input hook to call while down";

    netif_set_down(&m_netif);
    EXPECT_FALSE(m_stack->bringUp(m_io, htonl(kVip), 0xFFFFFFFFU, 0, nullptr))
        << "nothing would drive the stack's timers";
    EXPECT_EQ(netif_secondary, nullptr);
    // Puts the gateway's interface back as SetUp left it, before the base fixture takes it down.
    netif_set_up(&m_netif);
}

} // namespace
