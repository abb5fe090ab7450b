// The daemon's engine bridge and the comparison of the Wi-Fi and the mobile link: with the protect
// function the bridge gives the engine, the probes of both links get through and are measured
// (the Wi-Fi link's over the primary interface, the mobile link's bound to the mobile interface).
// Two veth pairs from the game's namespace to one network namespace stand for the two links; the
// check point listens there.
#include "shell/KVProxyClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "helper/session/SessionPeers.h"
#include "netconf/SocketProtect.h"
#include "network/NetworkDetectionManager.h"
#include "support/LoginDriver.h"
#include "support/NetNamespace.h"

namespace kvshell {
namespace {

constexpr const char* kCheckPoint = "10.231.9.9";

// A listening socket in the namespace: the kernel completes the probes' handshakes.
int listenInside(const kvtest::NetNamespace& ns, uint16_t& port)
{
    int fd = -1;
    ns.runInside([&] {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, kCheckPoint, &address.sin_addr);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(fd, 1024), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
    });
    return fd;
}

class NoHub : public kvproxy::IntermediaryBase {
public:
    void onTunMessage(uint32_t, kvproxy::BufferPtr&, uint32_t) override {}
    std::shared_ptr<kvproxy::OutputTransportBase> onDataMessage(kvproxy::EndPointAdapter&, kvproxy::EndPointAdapter&,
                                                                uint32_t) override
    {
        return nullptr;
    }
};

TEST(KVProxyClientNetns, TheEnginesProtectFunctionLetsBothLinksBeMeasured)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace game("ndg");
    kvtest::NetNamespace net("ndn");
    kvtest::VethPair wifi(game, "10.231.1.1/24", net, "10.231.1.2/24");
    // Veth names follow the namespace of each end: the second pair is made from the other side.
    kvtest::VethPair mobile(net, "10.231.2.2/24", game, "10.231.2.1/24");
    net.execOrFail({"ip", "addr", "add", std::string(kCheckPoint) + "/32", "dev", "lo"});
    game.execOrFail({"ip", "route", "add", "default", "via", "10.231.1.2", "dev", wifi.nameA()});
    game.execOrFail({"ip", "route", "add", "default", "via", "10.231.2.2", "dev", mobile.nameB(), "metric", "100"});
    uint16_t port = 0;
    const int listener = listenInside(net, port);
    ASSERT_GE(listener, 0);

    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
    kvproxy::ClientConfig& main = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
    main.m_gameId = 9;
    // As the engine start installs it in the game's record.
    main.m_socketCallback = KVProxyClient::socketProtect();
    const std::string target = std::string(kCheckPoint) + ":" + std::to_string(port);
    main.m_multiNetLinkConfig =
        std::string(R"({"nodeAddress":")") + kCheckPoint +
        R"(","multiNetLink":{"networkSwitch":{"enable":true,"compareTimes":1000,"compareInterval":60,)"
        R"("packetLossVSdelay":"1:1","wifiVS4G":"1:1"},"networkCheck":{"nodeCheckPoint":{"enable":true,)"
        R"("method":"tcp","port":)" +
        std::to_string(port) + R"(},"publicCheckPoint":{"enable":true,"method":"tcp","address":[")" + target +
        R"("]}}}})";
    const std::string mobileInterface = proxyPing::TcpPing::mobileInterface;
    proxyPing::TcpPing::mobileInterface = mobile.nameB();

    using Manager = kvproxy::NetworkDetectionManager;
    std::map<int, size_t> answered;
    game.runInside([&] {
        kvproxy::socketProtector().networkChanged(); // the primary interface of this namespace
        auto io = std::make_shared<boost::asio::io_context>();
        kvtest::ReportRecorder recorder;
        auto manager = std::make_shared<Manager>(io, &recorder, 9);
        manager->setIntermediary(std::make_shared<NoHub>());
        manager->onMessage(0, 0);
        ASSERT_EQ(manager->detections().size(), 4u);
        auto measured = [&] {
            for (const auto& [key, detector] : manager->detections()) {
                if (detector->answered() == 0) {
                    return false;
                }
            }
            return true;
        };
        // Probes go once a second; the bound only keeps a broken build from hanging.
        EXPECT_TRUE(kvtest::runUntil(*io, measured));
        for (const auto& [key, detector] : manager->detections()) {
            answered[key] = detector->answered();
        }
        manager->stop(true);
        io->restart();
        io->poll();
    });
    proxyPing::TcpPing::mobileInterface = mobileInterface;
    close(listener);
    kvproxy::socketProtector().networkChanged();
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();

    for (const int key :
         {Manager::kWifiToNode, Manager::kWifiToPublic, Manager::kMobileToNode, Manager::kMobileToPublic}) {
        EXPECT_GT(answered[key], 0u) << "detector " << key << " measured nothing";
    }
}

} // namespace
} // namespace kvshell
