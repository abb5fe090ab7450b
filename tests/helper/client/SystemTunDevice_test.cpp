// The tun input's system device before any device exists: what it answers, and a start it cannot
// read ending as the tun input's fatal error instead of an exception in the engine's loop.
#include "client/SystemTunDevice.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

class RecordingParent : public TunDeviceParent {
public:
    void onTunPacket(BufferPtr&) override { ++packets; }
    void onTunConnected(TunDevice&) override { ++connected; }
    void onTunError(int code, const std::string& message, bool fatal) override
    {
        errors.push_back(std::to_string(code) + (fatal ? " fatal " : " ") + message);
    }

    int packets = 0;
    int connected = 0;
    std::vector<std::string> errors;
};

class SystemTunDeviceTest : public ::testing::Test {
protected:
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    RecordingParent m_parent;
    std::shared_ptr<TunDevice> m_device = SystemTunDevice::factory()(m_io, m_parent, TunDeviceSettings());
};

TEST_F(SystemTunDeviceTest, WithoutADeviceNothingIsWrittenAndNoNameIsKnown)
{
    ASSERT_TRUE(m_device);
    BufferPtr packet = makeRc<BufferAllocatedType>(64, 0);
    EXPECT_FALSE(m_device->sendPacket(packet));
    BufferPtr none;
    EXPECT_FALSE(m_device->sendPacket(none));
    EXPECT_EQ(m_device->tunName(), "");
    EXPECT_EQ(m_device->vpnIp4(), "");
    EXPECT_EQ(m_device->deviceIndex(), "");
    m_device->stop(); // before any start: nothing to take down
    EXPECT_TRUE(m_parent.errors.empty());
}

TEST_F(SystemTunDeviceTest, UnreadableServerAddressIsAFatalStartError)
{
    m_device->start("ifconfig 10.10.10.2 255.255.255.0", "not an address");
    m_io->poll();
    ASSERT_EQ(m_parent.errors.size(), 1u);
    EXPECT_EQ(m_parent.errors.front().rfind("17 fatal ", 0), 0u) << m_parent.errors.front();
    EXPECT_EQ(m_parent.connected, 0);
    BufferPtr packet = makeRc<BufferAllocatedType>(64, 0);
    EXPECT_FALSE(m_device->sendPacket(packet)) << "no client was made";
}

} // namespace
} // namespace kvproxy
