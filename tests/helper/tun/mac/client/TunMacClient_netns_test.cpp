// The tun client against the Linux kernel of a network namespace made here: the engine's standard
// option text brings the device up; addresses, routes and the resolver file are checked with the
// system's own tools; a ping from the namespace reaches the packet callback and the echo reply
// written back reaches the ping; stop (and a start that fails) leaves the namespace as it was.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/store/ConfigStore.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "tun/mac/MacDNSWatchdog.h"
#include "tun/mac/client/MyTunClient.h"

namespace kvproxy {
namespace {

using kvtest::readText;

// The tun input's option text with its default addresses and a test resolver.
const std::string kStandardOptions =
    "dhcp-option DNS 10.10.10.53,route-gateway 10.10.10.1,topology subnet,ifconfig 10.10.10.2 255.255.255.0,"
    "peer-id 12014848,route 6.6.6.6/32,route 1.0.0.0/8,route 2.0.0.0/7,route 4.0.0.0/6,route 8.0.0.0/5,"
    "route 16.0.0.0/4,route 32.0.0.0/3,route 64.0.0.0/2,route 128.0.0.0/1";
const std::string kOriginalResolver = "# the namespace's own\nnameserver 10.200.0.2\noptions edns0\n";

class RecordingInput : public MyTunClient::Parent {
public:
    void onTunPacket(const BufferPtr& packet) override { packets.push_back(packet); }
    void onTunError(int code, const std::string& text, bool) override
    {
        errors.push_back(std::to_string(code) + " " + text);
    }
    void onTunConnected(TunClient& client) override { connectedName = client.tunName(); }

    std::vector<BufferPtr> packets;
    std::vector<std::string> errors;
    std::string connectedName;
};

uint16_t checksum(const unsigned char* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    }
    if (size % 2) {
        sum += uint32_t(data[size - 1]) << 8;
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// The echo reply to an IPv4 echo request, in a buffer with head room for the device framing.
BufferAllocatedType echoReply(const BufferAllocatedType& request)
{
    BufferAllocatedType reply(3088, 0);
    reply.initHeadroom(512);
    reply.append(request.data(), request.size());
    unsigned char* ip = reply.data();
    const size_t headerLength = (ip[0] & 0x0f) * 4;
    for (int i = 0; i < 4; ++i) {
        std::swap(ip[12 + i], ip[16 + i]);
    }
    unsigned char* icmp = ip + headerLength;
    icmp[0] = 0; // echo reply
    icmp[2] = icmp[3] = 0;
    const uint16_t sum = checksum(icmp, reply.size() - headerLength);
    icmp[2] = static_cast<unsigned char>(sum >> 8);
    icmp[3] = static_cast<unsigned char>(sum);
    return reply;
}

bool isEchoRequest(const BufferPtr& packet)
{
    return packet->size() >= 28 && packet->at(9) == 1 && packet->at((packet->at(0) & 0x0f) * 4) == 8;
}

class TunClientNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        m_ns = std::make_unique<kvtest::NetNamespace>("tun");
        m_peer = std::make_unique<kvtest::NetNamespace>("peer");
        // Link-local IPv6 addresses that finish their duplicate check between two snapshots
        // would make them differ for no reason of ours.
        m_ns->execOrFail({"sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"});
        m_ns->execOrFail({"sysctl", "-qw", "net.ipv6.conf.all.accept_dad=0"});
        m_veth = std::make_unique<kvtest::VethPair>(*m_ns, "10.200.0.1/24", *m_peer, "10.200.0.2/24");
        // The namespace's primary interface: its default route.
        m_ns->execOrFail({"ip", "route", "add", "default", "via", "10.200.0.2"});
        waitUntilSettled();
        kvtest::writeText(m_dir.file("resolv.conf"), kOriginalResolver);
        m_settings.resolvConfPath = m_dir.file("resolv.conf");
        m_settings.stateDirectory = m_dir.file("store");
    }

    // The kernel reports a new link's carrier, and adds its link-local address, a moment after
    // it is up; snapshots must not see that happen in between.
    void waitUntilSettled() const
    {
        const auto deadline = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string link = m_ns->execOrFail({"ip", "-o", "link", "show", "dev", m_veth->nameA()});
            const std::string addresses = m_ns->execOrFail({"ip", "-6", "-o", "addr", "show", "dev", m_veth->nameA()});
            if (link.find("state UP") != std::string::npos && addresses.find("fe80") != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the veth link did not come up";
    }

    // Everything the tun layer may touch in the namespace.
    std::string snapshot() const
    {
        std::string state;
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{"link", "show"},
                                                          {"addr", "show"},
                                                          {"-4", "route", "show", "table", "all"},
                                                          {"-6", "route", "show", "table", "all"}}) {
            state += m_ns->ipState(arguments);
        }
        state += m_ns->execOrFail({"cat", "/proc/sys/net/ipv4/ip_forward"});
        return state + readText(m_settings.resolvConfPath);
    }

    // Starts a tun client with `options` on a thread inside the namespace (the engine thread),
    // runs `whileUp` with it, then stops and drops it there.
    void runClient(const std::string& options,
                   const std::function<void(MyTunClient&, boost::asio::io_context&)>& whileUp = nullptr)
    {
        m_ns->runInside([&] {
            auto io = std::make_shared<boost::asio::io_context>();
            auto client = std::make_unique<MyTunClient>(io, m_input);
            client->config().m_store = platform::makeLinuxConfigStore(m_settings);
            client->start(OptionList::fromPushedOptions(options), IP::Addr::fromString("192.168.5.1"));
            if (whileUp) {
                whileUp(*client, *io);
            }
            client->stop();
            client.reset();
            io->run_for(std::chrono::milliseconds(10));
        });
    }

    std::string shareOptions() const
    {
        return kStandardOptions + ",share_params " + m_veth->nameA() + " 10.6.0.1 10.6.0.2 255.255.255.0";
    }

    // Runs the engine's event loop on this thread until `done` (or the bound of a wait for what
    // is sure to come passed).
    template <typename Done> void runUntil(boost::asio::io_context& io, Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_for(std::chrono::milliseconds(10));
        }
    }

    std::unique_ptr<kvtest::NetNamespace> m_ns;
    std::unique_ptr<kvtest::NetNamespace> m_peer;
    std::unique_ptr<kvtest::VethPair> m_veth;
    kvtest::TempDir m_dir;
    platform::ConfigStoreSettings m_settings;
    RecordingInput m_input;
};

TEST_F(TunClientNetns, StandardOptionsPingAndStop)
{
    const std::string before = snapshot();
    runClient(kStandardOptions, [&](MyTunClient& client, boost::asio::io_context& io) {
        ASSERT_EQ("utun0", m_input.connectedName) << testing::PrintToString(m_input.errors);
        EXPECT_EQ("10.10.10.2", client.tunClient()->vpnIp4());
        EXPECT_EQ("10.10.10.1", client.tunClient()->vpnGateway4());

        EXPECT_NE(std::string::npos,
                  m_ns->execOrFail({"ip", "-4", "addr", "show", "dev", "utun0"}).find("inet 10.10.10.2/24"));
        const std::string routes = m_ns->execOrFail({"ip", "-4", "route", "show"});
        for (const char* route :
             {"6.6.6.6 via 10.10.10.1 dev utun0", "1.0.0.0/8 via 10.10.10.1 dev utun0",
              "128.0.0.0/1 via 10.10.10.1 dev utun0", "10.10.10.0/24 dev utun0", "default via 10.200.0.2"}) {
            EXPECT_NE(std::string::npos, routes.find(route)) << route << " missing in\n" << routes;
        }
        EXPECT_EQ("# the namespace's own\noptions edns0\nnameserver 10.10.10.53\n",
                  readText(m_settings.resolvConfPath));

        // A ping through the tunnel: the request reaches the packet callback, the reply written
        // back reaches the ping.
        std::future<kvtest::CommandResult> ping = std::async(std::launch::async, [&] {
            return m_ns->exec({"ping", "-n", "-c", "1", "-W", "60", "6.6.6.6"}, kvtest::kLoadedWait);
        });
        BufferPtr request;
        runUntil(io, [&] {
            for (const BufferPtr& packet : m_input.packets) {
                if (isEchoRequest(packet)) {
                    request = packet;
                }
            }
            return request != nullptr;
        });
        ASSERT_TRUE(request) << "no echo request at the packet callback";
        EXPECT_EQ(0x45, request->at(0));
        BufferAllocatedType reply = echoReply(*request);
        EXPECT_TRUE(client.tunClient()->sendPacket(reply));
        // Taken packets leave together at the end of the loop's turn.
        io.restart();
        io.poll();
        const kvtest::CommandResult pinged = ping.get();
        EXPECT_EQ(0, pinged.status) << pinged.output;
        EXPECT_GE(client.stats().m_tunPacketsIn, 1u);
        EXPECT_EQ(1u, client.stats().m_tunPacketsOut);
    });
    EXPECT_TRUE(m_input.errors.empty()) << testing::PrintToString(m_input.errors);
    EXPECT_EQ(before, snapshot());
    EXPECT_EQ(kOriginalResolver, readText(m_settings.resolvConfPath));
}

TEST_F(TunClientNetns, ShareModeAliasAndForwardingComeAndGo)
{
    const std::string before = snapshot();
    runClient(shareOptions(), [&](MyTunClient& client, boost::asio::io_context&) {
        ASSERT_EQ("utun0", m_input.connectedName) << testing::PrintToString(m_input.errors);
        EXPECT_NE(std::string::npos,
                  m_ns->execOrFail({"ip", "-4", "addr", "show", "dev", m_veth->nameA()}).find("inet 10.6.0.1/24"));
        EXPECT_EQ("1\n", m_ns->execOrFail({"cat", "/proc/sys/net/ipv4/ip_forward"}));
        client.stop(); // the second stop (runClient's) runs nothing again
    });
    EXPECT_EQ(before, snapshot());
}

struct RefusedShareCase {
    const char* name;
    std::string params;
};

class TunClientRefusesShareParams : public TunClientNetns, public ::testing::WithParamInterface<RefusedShareCase> {};

TEST_P(TunClientRefusesShareParams, NothingRunsAndNothingStays)
{
    const std::string before = snapshot();
    runClient(kStandardOptions + ",share_params " + GetParam().params);
    ASSERT_EQ(1u, m_input.errors.size());
    EXPECT_EQ(0u, m_input.errors[0].rfind("17 ", 0)) << m_input.errors[0];
    EXPECT_EQ("", m_input.connectedName);
    EXPECT_EQ(before, snapshot());
}

INSTANTIATE_TEST_SUITE_P(Table, TunClientRefusesShareParams,
                         ::testing::Values(RefusedShareCase{"optionAsInterface", "-6 10.6.0.1 10.6.0.2 255.255.255.0"},
                                           RefusedShareCase{"keywordInAddress", "lo 10.6.0.1/8 10.6.0.2 255.255.255.0"},
                                           RefusedShareCase{"deviceNotAddress", "lo 10.6.0.1 dev 255.255.255.0"},
                                           RefusedShareCase{"maskWithHoles", "lo 10.6.0.1 10.6.0.2 255.0.255.0"},
                                           RefusedShareCase{"missingWords", "lo 10.6.0.1"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TunClientNetns, StartFailingHalfWayLeavesNothingBehind)
{
    // A route of the namespace's own where the tunnel wants one: the tunnel's route cannot be added.
    m_ns->execOrFail({"ip", "route", "add", "6.6.6.6/32", "dev", "lo"});
    const std::string before = snapshot();
    kvtest::LogCapture log;
    runClient(shareOptions(), [](MyTunClient& client, boost::asio::io_context&) {
        EXPECT_EQ("UNDEF_TUN", client.tunClient()->tunName());
    });
    EXPECT_EQ((std::vector<std::string>{"17 tun_mac_setup: a step of the interface configuration failed"}),
              m_input.errors);
    EXPECT_EQ("", m_input.connectedName);
    EXPECT_EQ(before, snapshot()) << log.text();
    EXPECT_NE(std::string::npos, m_ns->execOrFail({"ip", "route", "show", "6.6.6.6"}).find("dev lo"))
        << "the namespace's own route stays";
}

TEST_F(TunClientNetns, TakenDeviceNamesAreSkipped)
{
    m_ns->execOrFail({"ip", "tuntap", "add", "dev", "utun0", "mode", "tun"});
    const std::string before = snapshot();
    kvtest::LogCapture log;
    runClient(kStandardOptions);
    EXPECT_EQ("utun1", m_input.connectedName) << testing::PrintToString(m_input.errors);
    EXPECT_TRUE(log.contains("error msg:Device or resource busy")) << log.text();
    EXPECT_EQ(before, snapshot());
}

TEST_F(TunClientNetns, StartRestoresTheDnsSettingsACrashedRunLeft)
{
    m_ns->runInside([&] {
        // A run that applied its DNS settings and ended without taking them down.
        const RCPtr<MacDNSWatchdog> crashed = makeRc<MacDNSWatchdog>(platform::makeLinuxConfigStore(m_settings));
        RCPtr<MacDNS::Config> config = makeRc<MacDNS::Config>();
        config->redirect_dns = true;
        config->dns_servers = {platform::PropertyValue("10.99.0.53")};
        ASSERT_TRUE(crashed->setdns(config, 0));
    });
    ASSERT_EQ("# the namespace's own\noptions edns0\nnameserver 10.99.0.53\n", readText(m_settings.resolvConfPath));

    // The next start puts them back at once, even though it fails itself (no address).
    runClient("route 1.0.0.0/8");
    EXPECT_EQ((std::vector<std::string>{"17 tun_prop_error: one of ifconfig or ifconfig-ipv6 must be specified"}),
              m_input.errors);
    EXPECT_EQ(kOriginalResolver, readText(m_settings.resolvConfPath));
}

} // namespace
} // namespace kvproxy
