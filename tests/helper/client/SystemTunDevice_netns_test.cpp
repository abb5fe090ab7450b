// The tun input's device over the Linux kernel of a namespace made here: the tun input's own
// option text brings the device up, the ready report names the device and its addresses, a ping
// into the tunnel reaches the input as a packet, the engine's packets go back out, and the stop
// leaves the namespace's links and routes as they were.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "client/SystemTunDevice.h"
#include "client/TunInput.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace kvproxy {
namespace {

class RecordingInput : public TunDeviceParent {
public:
    void onTunPacket(BufferPtr& buffer) override { packets.push_back(buffer); }
    void onTunConnected(TunDevice& device) override
    {
        connected = device.tunName() + " " + device.vpnIp4() + " " + device.vpnGateway4();
    }
    void onTunError(int code, const std::string& message, bool) override
    {
        errors.push_back(std::to_string(code) + " " + message);
    }

    std::vector<BufferPtr> packets;
    std::vector<std::string> errors;
    std::string connected;
};

bool isEchoRequestTo(const BufferPtr& packet, const unsigned char (&destination)[4])
{
    return packet->size() >= 28 && packet->at(9) == 1 && packet->at(20) == 8 &&
           std::equal(destination, destination + 4, packet->data() + 16);
}

TEST(SystemTunDeviceNetns, TunInputOptionsBringTheDeviceUpCarryPacketsAndStopCleanly)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace ns("tundev");
    kvtest::NetNamespace peer("tundevpeer");
    kvtest::VethPair veth(ns, "10.201.0.1/24", peer, "10.201.0.2/24");
    ns.execOrFail({"ip", "route", "add", "default", "via", "10.201.0.2"});
    kvtest::TempDir dir;
    kvtest::writeText(dir.file("resolv.conf"), "nameserver 10.201.0.2\n");
    platform::ConfigStoreSettings storeSettings;
    storeSettings.resolvConfPath = dir.file("resolv.conf");
    storeSettings.stateDirectory = dir.file("store");
    const auto state = [&] { return ns.ipState({"-o", "link", "show"}) + ns.ipState({"-4", "route", "show"}); };
    const std::string before = state();

    RecordingInput input;
    ns.runInside([&] {
        auto io = std::make_shared<boost::asio::io_context>();
        TunDeviceSettings settings;
        settings.sessionName = "just for the test";
        settings.store = platform::makeLinuxConfigStore(storeSettings);
        std::shared_ptr<TunDevice> device = SystemTunDevice::factory()(io, input, settings);
        device->start(buildTunStartOptions("10.10.10.53", "10.10.10.1", "10.10.10.2", "255.255.255.0", ""),
                      "192.168.5.1");
        const auto runUntil = [&](auto done) {
            const auto deadline = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
            while (!done() && std::chrono::steady_clock::now() < deadline) {
                io->restart();
                io->run_for(std::chrono::milliseconds(10));
            }
        };
        runUntil([&] { return !input.connected.empty() || !input.errors.empty(); });
        EXPECT_EQ(input.connected, "utun0 10.10.10.2 10.10.10.1") << testing::PrintToString(input.errors);

        // A ping along a route of the tunnel arrives as a packet of the input.
        std::future<kvtest::CommandResult> ping = std::async(std::launch::async, [&] {
            return ns.exec({"ping", "-n", "-c", "1", "-W", "1", "6.6.6.6"});
        });
        const unsigned char target[4] = {6, 6, 6, 6};
        BufferPtr request;
        runUntil([&] {
            for (const BufferPtr& packet : input.packets) {
                if (isEchoRequestTo(packet, target)) {
                    request = packet;
                }
            }
            return request != nullptr;
        });
        ping.get();
        ASSERT_TRUE(request) << "no echo request reached the input";
        // Buffers of the input keep head room for the device framing, so they go back out as they are.
        EXPECT_TRUE(device->sendPacket(request));

        device->stop();
        device.reset();
        io->run_for(std::chrono::milliseconds(10));
    });
    EXPECT_TRUE(input.errors.empty()) << testing::PrintToString(input.errors);
    EXPECT_EQ(before, state());
    EXPECT_EQ(kvtest::readText(dir.file("resolv.conf")), "nameserver 10.201.0.2\n");
}

} // namespace
} // namespace kvproxy
