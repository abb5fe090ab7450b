// The VPN control manager against the test's VPN server (tests/vpn/vpn_server.py) in a namespace
// of the test's own, so the protocol's fixed ports are free: the login rotates to the next server
// port when the first stays silent, a refused login raises AUTH_FAILED with the server's reason,
// the idle rules send a keep-alive, log in again and raise the timeout events as the silence grows,
// the server's heartbeat is answered and its force-offline push obeyed, and the stop logs out.
// Each tick is run by hand instead of waiting three seconds for it, and the idle check is handed
// the moment it judges instead of waiting for the silence.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/ClientConfigure.h"
#include "helper/session/SessionPeers.h"
#include "ping/proxy/TcpPing.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "vpn/VpnControlManager.h"

namespace {

using namespace std::chrono_literals;
using kvproxy::VpnControlManager;

constexpr char kKey[] = "4be07a1fd3c86e20b9f1a7c4e6d05f38";

class VpnControlManagerNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        m_ns = std::make_unique<kvtest::NetNamespace>("vpnm");
        ASSERT_TRUE(m_ns->valid());
    }

    // Runs the server on 127.0.0.1:`port` inside the namespace, then `body` there too.
    void withServer(uint16_t port, const std::vector<std::string>& extra, const std::function<void()>& body)
    {
        m_ns->runInside([&] {
            std::vector<std::string> argv = {"/usr/bin/python3",
                                             std::string(kvtest::testSourceDir()) + "/vpn/vpn_server.py",
                                             "--bind",
                                             "127.0.0.1",
                                             "--port",
                                             std::to_string(port),
                                             "--key",
                                             kKey,
                                             "--counters",
                                             m_dir.file("counters.json")};
            argv.insert(argv.end(), extra.begin(), extra.end());
            kvtest::BackgroundProcess server(argv, m_dir.file("server.log"));
            ASSERT_TRUE(kvtest::eventually([&] { return kvtest::fileExists(m_dir.file("counters.json")); }));
            body();
        });
    }
    // Runs the loop until `done` (or the bound of a wait for what is sure to come passed).
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
        while (!done() && std::chrono::steady_clock::now() < end) {
            m_io->restart();
            m_io->run_for(10ms);
        }
        return done();
    }
    int64_t counter(const std::string& name)
    {
        const auto all = nlohmann::json::parse(kvtest::readText(m_dir.file("counters.json")), nullptr, false);
        return all.is_object() && all.contains(name) ? all[name].get<int64_t>() : -1;
    }
    std::shared_ptr<VpnControlManager> make()
    {
        return std::make_shared<VpnControlManager>(&m_reports, m_io, 5, 1, nullptr, *kvproxy::vpnAuthKeyFromHex(kKey));
    }

    std::unique_ptr<kvtest::NetNamespace> m_ns;
    kvtest::TempDir m_dir;
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    kvtest::ReportRecorder m_reports;
};

TEST_F(VpnControlManagerNetns, ASilentPortIsLeftForTheNextOneOfTheRotation)
{
    withServer(9999, {}, [&] {
        auto manager = make();
        manager->start("127.0.0.1", {});
        EXPECT_EQ(manager->currentPort(), 7028);
        m_io->run_for(300ms); // nobody answers on 7028
        EXPECT_EQ(m_reports.connectedCount(), 0u);
        manager->onTick(); // still not online: the next port of 9999, 2082, 7028
        EXPECT_EQ(manager->currentPort(), 9999);
        ASSERT_TRUE(pumpUntil([&] { return m_reports.connectedCount() == 1; }));
        EXPECT_EQ(manager->state(), VpnControlManager::Online);
        EXPECT_EQ(manager->vip(), 0x0A080002u); // 10.8.0.2
        // The assigned addresses are the tun device's, held as the start document's are; the
        // connect information reports the port that answered.
        const kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        EXPECT_EQ(config->m_tunIp, htonl(0x0A080002u));
        EXPECT_EQ(config->m_tunMask, htonl(0xFFFFFF00u));
        EXPECT_EQ(config->m_tunGW, htonl(0x0A080001u));
        EXPECT_EQ(kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->getGameConfig(5).m_connectedPort, 9999);
        manager->onTick(); // online: a heartbeat
        ASSERT_TRUE(pumpUntil([&] { return counter("heartbeats") >= 1; }));
        manager->stop();
        ASSERT_TRUE(pumpUntil([&] { return counter("logouts") == 1; }));
        EXPECT_EQ(counter("bad_checks"), 0);
    });
}

TEST_F(VpnControlManagerNetns, ARefusedLoginRaisesAuthFailedWithTheServersReason)
{
    withServer(7028, {"--refuse", "7"}, [&] {
        auto manager = make();
        manager->start("127.0.0.1", {});
        ASSERT_TRUE(pumpUntil([&] { return m_reports.find("AUTH_FAILED") != nullptr; }));
        EXPECT_EQ(m_reports.find("AUTH_FAILED")->kind, "detailed");
        EXPECT_EQ(m_reports.find("AUTH_FAILED")->code, 200007u);
        EXPECT_EQ(manager->state(), VpnControlManager::Stopped);
        EXPECT_EQ(m_reports.connectedCount(), 0u);
        manager->stop();
    });
}

// The idle check, as the silence since the last package grows: a keep-alive at 8 s; from 60001 ms
// the timeout event of the state it finds, with no other change; at 15 s a new login on the next
// port of the rotation, and nothing more while that login is under way.
TEST_F(VpnControlManagerNetns, TheIdleRulesKeepAliveLogInAgainAndRaiseTheTimeouts)
{
    withServer(7028, {}, [&] {
        auto manager = make();
        manager->start("127.0.0.1", {});
        ASSERT_TRUE(pumpUntil([&] { return m_reports.connectedCount() == 1; }));

        manager->onTimer(manager->lastActiveMs() + VpnControlManager::kKeepAliveMs);
        ASSERT_TRUE(pumpUntil([&] { return counter("heartbeats") == 1; }));
        EXPECT_EQ(counter("logins"), 1);

        manager->onTimer(manager->lastActiveMs() + VpnControlManager::kTimeoutMs);
        ASSERT_NE(m_reports.find("CONNECTED_TIMEOUT"), nullptr);
        EXPECT_EQ(m_reports.find("CONNECTED_TIMEOUT")->code, 202012u);
        EXPECT_EQ(m_reports.find("CONNECTED_TIMEOUT")->detail, 5);
        EXPECT_EQ(m_reports.find("CONNECTING_TIMEOUT"), nullptr);
        EXPECT_EQ(manager->state(), VpnControlManager::Online);
        EXPECT_EQ(manager->currentPort(), 7028);

        // 15 s: the login goes to the next port of 9999, 2082, 7028 (where nobody answers here).
        manager->onTimer(manager->lastActiveMs() + VpnControlManager::kReconnectMs);
        EXPECT_EQ(manager->currentPort(), 9999);
        EXPECT_EQ(manager->state(), VpnControlManager::Authenticating);
        manager->onTimer(manager->lastActiveMs() + VpnControlManager::kReconnectMs);
        EXPECT_EQ(manager->currentPort(), 9999); // a login under way is left to its tick

        manager->onTimer(manager->lastActiveMs() + VpnControlManager::kTimeoutMs);
        ASSERT_NE(m_reports.find("CONNECTING_TIMEOUT"), nullptr);
        EXPECT_EQ(m_reports.find("CONNECTING_TIMEOUT")->code, 202012u);
        EXPECT_EQ(m_reports.find("CONNECTING_TIMEOUT")->detail, 5);
        manager->stop();
    });
}

// The server's heartbeat is answered only when it names the client's own VPN address; a
// force-offline push stops the manager with the server's cause (3010 when it gives none).
TEST_F(VpnControlManagerNetns, HeartbeatsOfTheServerAreAnsweredForTheClientsAddressOnly)
{
    withServer(7028, {"--push-heartbeat"}, [&] {
        auto manager = make();
        manager->start("127.0.0.1", {});
        ASSERT_TRUE(pumpUntil([&] { return counter("heartbeat_acks") == 1; }));
        // The heartbeat naming another address came first: had it been answered, that answer
        // would have been counted before this one.
        EXPECT_EQ(counter("heartbeat_acks_other_vip"), 0);
        manager->stop();
    });
}

TEST_F(VpnControlManagerNetns, AForceOfflinePushStopsTheManagerWithTheServersCause)
{
    struct Case {
        int cause;
        uint32_t code;
    };
    for (const Case& c : {Case{4021, 304021u}, Case{-1, 303010u}}) {
        SCOPED_TRACE(c.cause);
        m_reports.reports.clear();
        withServer(7028, {"--force-offline", std::to_string(c.cause)}, [&] {
            auto manager = make();
            manager->start("127.0.0.1", {});
            ASSERT_TRUE(pumpUntil([&] { return m_reports.connectedCount() == 1; }));
            manager->onTick(); // online: a heartbeat, which the server answers with the push
            ASSERT_TRUE(pumpUntil([&] { return m_reports.find("FORCE_OFFLINE") != nullptr; }));
            EXPECT_EQ(m_reports.find("FORCE_OFFLINE")->code, c.code);
            EXPECT_EQ(manager->state(), VpnControlManager::Stopped);
            manager->stop();
        });
    }
}

// After a switch to the mobile link, a start on a known port binds the socket to the mobile
// interface: the server is reachable only there (the client's namespace has no route to it; a
// socket bound to an interface sends there, as to a neighbour, whatever the routes say).
TEST_F(VpnControlManagerNetns, AStartAfterTheSwitchToTheMobileLinkGoesOutOnTheMobileInterface)
{
    kvtest::NetNamespace server("vpns");
    ASSERT_TRUE(server.valid());
    kvtest::VethPair mobile(*m_ns, "10.77.2.1/24", server, "10.77.2.2/24");
    server.execOrFail({"ip", "addr", "add", "10.77.9.1/32", "dev", "lo"});
    const std::string mobileInterface = proxyPing::TcpPing::mobileInterface;
    proxyPing::TcpPing::mobileInterface = mobile.nameA();
    std::unique_ptr<kvtest::BackgroundProcess> process;
    server.runInside([&] {
        process = std::make_unique<kvtest::BackgroundProcess>(
            std::vector<std::string>{"/usr/bin/python3", std::string(kvtest::testSourceDir()) + "/vpn/vpn_server.py",
                                     "--bind", "10.77.9.1", "--port", "7028", "--key", kKey, "--counters",
                                     m_dir.file("counters.json")},
            m_dir.file("server.log"));
    });
    ASSERT_TRUE(kvtest::eventually([&] { return kvtest::fileExists(m_dir.file("counters.json")); }));
    m_ns->runInside([&] {
        auto manager = make();
        manager->networkChanged(true); // not started: nothing to reconnect
        EXPECT_NO_THROW(manager->startOnPort("10.77.9.1", 9999));
        EXPECT_TRUE(pumpUntil([&] { return m_reports.connectedCount() == 1; }))
            << kvtest::readText(m_dir.file("server.log"));
        // The server writes its counters once it has answered: the file may not hold the login yet.
        EXPECT_TRUE(kvtest::eventually([&] { return counter("logins") >= 1; }));
        EXPECT_EQ(counter("logins"), 1);
        manager->stop();
    });
    proxyPing::TcpPing::mobileInterface = mobileInterface;
}

} // namespace
