// The multiplexed tunnel's packets: control packet, relay answers, keep-alive, and the tunnel id
// put into and read out of client datagrams of every shape.
#include "udptunnel/udpTunnelUtils.h"

#include <gtest/gtest.h>

#include "client/BufferManager.h"
#include "support/HexBytes.h"

namespace kvproxy {
namespace {

BufferPtr bufferOf(const std::vector<uint8_t>& bytes)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(bytes.size()));
    buffer->append(bytes.data(), bytes.size());
    return buffer;
}

BufferPtr hexBuffer(const char* hex)
{
    return bufferOf(kvtest::fromHex(hex));
}

std::vector<uint8_t> contentOf(const BufferPtr& buffer)
{
    return std::vector<uint8_t>(buffer->data(), buffer->data() + buffer->size());
}

TEST(UdpTunnelUtils, ControlPacketAndRelayAnswers)
{
    const std::string payload(10, 'p');
    const std::vector<uint8_t> packet = contentOf(udpTunnelUtils::buildControlPacket(payload));
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 6), kvtest::fromHex("00 AE DB 01 00 0A"));
    EXPECT_EQ(packet.size(), 16u);

    EXPECT_TRUE(udpTunnelUtils::isNegotiationAccepted(hexBuffer("00 AE DB 00 00 02 0A 00")));
    EXPECT_FALSE(udpTunnelUtils::isCloseRequest(hexBuffer("00 AE DB 00 00 02 0A 00")));
    EXPECT_TRUE(udpTunnelUtils::isCloseRequest(hexBuffer("00 AE DB 00 00 04 0A 02 08 02")));
    EXPECT_FALSE(udpTunnelUtils::isNegotiationAccepted(hexBuffer("00 AE DB 00 00 04 0A 02 08 02")));
    EXPECT_FALSE(udpTunnelUtils::isNegotiationAccepted(hexBuffer("00 AE DB 00 00 00")));
    EXPECT_FALSE(udpTunnelUtils::isCloseRequest(hexBuffer("00 AE DB 00 00 00")));
    // A length one past the bytes behind the header.
    EXPECT_FALSE(udpTunnelUtils::isNegotiationAccepted(hexBuffer("00 AE DB 00 00 03 0A 00")));
    EXPECT_FALSE(udpTunnelUtils::isCloseRequest(hexBuffer("00 AE DB 00 00 05 0A 02 08 02")));
}

TEST(UdpTunnelUtils, KeepAliveIsWhollyWrittenAndEchoed)
{
    const std::vector<uint8_t> keepAlive = contentOf(udpTunnelUtils::buildKeepAlive(0x0A0B0C0D));
    // The reserved byte is 0, never what the buffer held before.
    EXPECT_EQ(keepAlive, kvtest::fromHex("8C 80 00 0A 0B 0C 0D"));
    uint32_t time = 0;
    EXPECT_TRUE(udpTunnelUtils::parseKeepAliveEcho(hexBuffer("8C 80 00 01 02 03 04"), time));
    EXPECT_EQ(time, 0x01020304u);
    EXPECT_FALSE(udpTunnelUtils::parseKeepAliveEcho(hexBuffer("8C 80 00 01 02 03"), time));
    BufferPtr echo = hexBuffer("8C 80 00 01 02 03 04");
    uint16_t id = 0;
    bool wrapped = false;
    EXPECT_FALSE(udpTunnelUtils::getID(echo, id, wrapped));
}

struct IdCase {
    const char* name;
    const char* datagram;
    uint16_t id;
    const char* tunnelled; // the packet setID makes ("" for none)
    bool wrapped;
    const char* forClient; // what getID hands the client of the packet
};

class UdpTunnelIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(UdpTunnelIds, SetAndGet)
{
    const IdCase& c = GetParam();
    BufferPtr packet = udpTunnelUtils::setID(hexBuffer(c.datagram), c.id);
    if (std::string(c.tunnelled).empty()) {
        EXPECT_FALSE(packet);
        return;
    }
    ASSERT_TRUE(packet);
    EXPECT_EQ(contentOf(packet), kvtest::fromHex(c.tunnelled));
    uint16_t id = 0;
    bool wrapped = false;
    BufferPtr forClient = udpTunnelUtils::getID(packet, id, wrapped);
    ASSERT_TRUE(forClient);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(wrapped, c.wrapped);
    EXPECT_EQ(contentOf(forClient), kvtest::fromHex(c.forClient));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UdpTunnelIds,
    ::testing::Values(
        // A 20-byte multi-link datagram: the id goes in at 7 and bit 0 is set.
        IdCase{"InsertAt7", "80 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13", 0x0102,
               "81 01 02 03 04 05 06 01 02 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13", false,
               "81 01 02 03 04 05 06 01 02 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13"},
        // The same with the id already there: overwritten in place.
        IdCase{"OverwriteAt7", "81 01 02 03 04 05 06 01 02 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13", 0x0304,
               "81 01 02 03 04 05 06 03 04 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13", false,
               "81 01 02 03 04 05 06 03 04 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13"},
        // A whole sequenced datagram (bit 6): the id sits after the 11-byte header.
        IdCase{"WholeDatagram", "C0 00000001 0035 7F000001 AA BB", 7, "C1 00000001 0035 7F000001 0007 AA BB", false,
               "C1 00000001 0035 7F000001 0007 AA BB"},
        IdCase{"Probe", "84 C0 05 01 02", 9, "85 C0 05 00 09 01 02", false, "85 C0 05 00 09 01 02"},
        // A tunnelled probe has the wrap bits too (0x8D): it is read as a probe, not unwrapped.
        IdCase{"TunnelledProbeIsNoWrap", "8C C0 05 01 02 03 04 05 06 07 08", 9,
               "8D C0 05 00 09 01 02 03 04 05 06 07 08", false, "8D C0 05 00 09 01 02 03 04 05 06 07 08"},
        // A connect message travels wrapped, behind zeros.
        IdCase{"ConnectWrapped", "00 AE DB 01 00 01 08", 7, "89 00 00 00 00 00 00 00 07 00 AE DB 01 00 01 08", true,
               "00 AE DB 01 00 01 08"},
        IdCase{"ShortConnect", "00 AE DB 01 00 01", 7, "", false, ""},
        IdCase{"NoShape", "10 01 02 03", 7, "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy
