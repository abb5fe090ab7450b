// What the tun input receives from the tun client through its wrapper.
#include "tun/mac/client/MyTunClient.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace kvproxy {
namespace {

class RecordingInput : public MyTunClient::Parent {
public:
    // Keeps the pointer rather than the bytes, so a test can tell whether the very same buffer
    // arrived.
    void onTunPacket(const BufferPtr& packet) override { packets.push_back(packet); }
    void onTunError(int code, const std::string& text, bool fatal) override
    {
        errors.push_back(std::to_string(code) + " " + text + (fatal ? " fatal" : ""));
    }
    void onTunConnected(TunClient&) override { ++connected; }

    std::vector<BufferPtr> packets;
    std::vector<std::string> errors;
    int connected = 0;
};

class MyTunClientTest : public ::testing::Test {
protected:
    // Builds a buffer of 3088 bytes, the read capacity that the configuration test expects, with
    // the data starting at offset 512. The space in front leaves room to prepend a header without
    // moving the packet.
    static BufferAllocatedType packet(std::initializer_list<unsigned char> bytes)
    {
        BufferAllocatedType buffer(3088, 0);
        buffer.initHeadroom(512);
        const std::vector<unsigned char> data(bytes);
        buffer.append(data.data(), data.size());
        return buffer;
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    RecordingInput m_input;
    // Built from the two members above, so it must stay declared after them; it is then also
    // destroyed before them.
    MyTunClient m_wrapper{m_io, m_input};
};

TEST_F(MyTunClientTest, PassesIpv4PacketsOnWithoutACopy)
{
    // The high half of 0x45 is the IP version, 4. The header promises 20 bytes but only four are
    // present, and the packet must still pass: the wrapper does not check the length.
    const BufferPtr read = makeRc<BufferAllocatedType>(packet({0x45, 0, 0, 20}));
    m_wrapper.onTunPacket(read);
    ASSERT_EQ(1u, m_input.packets.size());
    EXPECT_EQ(read.get(), m_input.packets[0].get()) << "the reader's buffer itself goes on";
    EXPECT_EQ(4u, m_input.packets[0]->size());
    EXPECT_EQ(512u, m_input.packets[0]->offset()) << "the data still starts at the IP header";
}

TEST_F(MyTunClientTest, DropsOtherVersionsAndEmptyPackets)
{
    kvtest::LogCapture log;
    // The high half of 0x60 is 6, so the packet is dropped as IPv6.
    const BufferPtr ipv6 = makeRc<BufferAllocatedType>(packet({0x60, 0}));
    const BufferPtr empty = makeRc<BufferAllocatedType>(packet({}));
    m_wrapper.onTunPacket(ipv6);
    EXPECT_NO_THROW(m_wrapper.onTunPacket(empty));
    // A null pointer must be handled like a packet without data, before any byte is read.
    EXPECT_NO_THROW(m_wrapper.onTunPacket(BufferPtr()));
    EXPECT_TRUE(m_input.packets.empty());
    EXPECT_TRUE(log.contains("tun packet dropped: empty"));
}

TEST_F(MyTunClientTest, ForwardsErrorsUntilTheFirstFatalOne)
{
    m_wrapper.onTunError(20, "TUN I/O error", false);
    // The first error was not fatal and leaves forwarding on; this one ends it, so the third call
    // must not reach the input, fatal or not.
    m_wrapper.onTunError(18, "utun_error: x", true);
    m_wrapper.onTunError(20, "TUN I/O error", true);
    EXPECT_EQ((std::vector<std::string>{"20 TUN I/O error", "18 utun_error: x fatal"}), m_input.errors);
}

TEST_F(MyTunClientTest, ConfigurationDefaults)
{
    TunMac::ClientConfig& config = m_wrapper.config();
    EXPECT_EQ("just for the test", config.m_tunProp.m_sessionName);
    EXPECT_EQ(1500, config.m_tunProp.m_mtu);
    EXPECT_EQ(Layer::OSI_LAYER_3, config.m_tunProp.m_layer.type());
    EXPECT_EQ(8, config.m_nParallelReads);
    EXPECT_EQ(3088u, config.m_frame->tunRead().capacity());
    // The wrapper holds no client until start() is called, so callers must expect null here.
    EXPECT_EQ(nullptr, m_wrapper.tunClient());
}

TEST_F(MyTunClientTest, ClientAnswersBeforeStart)
{
    // Makes a client directly from the configuration and never starts it, so each getter has to
    // answer without a device.
    const TunClientPtr client = m_wrapper.config().newClient(*m_io, m_wrapper);
    EXPECT_EQ("UNDEF_TUN", client->tunName());
    EXPECT_EQ("", client->vpnIp4());
    EXPECT_EQ("", client->vpnIp6());
    EXPECT_EQ("", client->tunIndex());
    BufferAllocatedType buffer = packet({0x45});
    // With no device open, the packet is refused through the return value rather than by an
    // exception.
    EXPECT_FALSE(client->sendPacket(buffer));
    client->stop();
    // Stopping must work on a client that never started, and a second time as well.
    client->stop();
}

} // namespace
} // namespace kvproxy
