// The tun client against the Linux kernel of a network namespace made here: the engine's standard
// option text brings the device up; addresses, routes and the resolver file are checked with the
// system's own tools; a ping from the namespace reaches the packet callback and the echo reply
// written back reaches the ping; stop (and a start that fails) leaves the namespace as it was.
#include <dirent.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/store/ConfigStore.h"
#include "platform/store/StateFiles.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/HelperUnit.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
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
        // A new namespace copies the machine's forwarding switch: start from "off", as share mode
        // would find a desktop.
        m_ns->execOrFail({"sysctl", "-qw", "net.ipv4.ip_forward=0"});
        m_veth = std::make_unique<kvtest::VethPair>(*m_ns, "10.200.0.1/24", *m_peer, "10.200.0.2/24");
        // The namespace's primary interface: its default route.
        m_ns->execOrFail({"ip", "route", "add", "default", "via", "10.200.0.2"});
        waitUntilSettled();
        kvtest::writeText(m_dir.file("resolv.conf"), kOriginalResolver);
        m_settings.resolvConfPath = m_dir.file("resolv.conf");
        m_settings.stateDirectory = m_dir.file("store");
        // No resolver service unless a test brings one on a bus of its own.
        m_resolver.busAddress = "unix:path=" + m_dir.file("no-bus");
        m_resolver.nscdSocket = m_dir.file("no-nscd");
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
            client->config().m_resolver = m_resolver;
            client->start(OptionList::fromPushedOptions(options), IP::Addr::fromString("192.168.5.1"));
            if (whileUp) {
                whileUp(*client, *io);
            }
            client->stop();
            client.reset();
            io->run_for(std::chrono::milliseconds(10));
        });
    }

    // The entries of the store's change journal: what a killed run would leave for the next.
    std::vector<std::string> journalEntries() const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir((m_settings.stateDirectory + "/undo").c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') {
                    names.push_back(entry->d_name);
                }
            }
            closedir(dir);
        }
        return names;
    }

    // Runs a tun client with `options` in a process of its own in the namespace, with this test's
    // resolver file and state directory, until it is connected, then kills it with SIGKILL:
    // nothing of its tear-down runs.
    void runClientAndKillIt(const std::string& options)
    {
        kvtest::writeText(m_dir.file("child-options"), options);
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string log = m_dir.file("child.log");
        kvtest::BackgroundProcess child(
            {"ip", "netns", "exec", m_ns->name(), "env", "KV_TUN_CLIENT_CHILD=" + m_dir.path(), self,
             "--gtest_filter=TunClientChild.DISABLED_RunsUntilKilled", "--gtest_also_run_disabled_tests"},
            log);
        const bool connected =
            kvtest::eventually([&] { return kvtest::fileExists(m_dir.file("child-connected")) || !child.running(); });
        ASSERT_TRUE(connected && kvtest::fileExists(m_dir.file("child-connected"))) << kvtest::readText(log);
        ASSERT_EQ(0, kill(child.pid(), SIGKILL));
        child.stop();
    }

    // A ping from the namespace through the tunnel: the request reaches the packet callback, the
    // reply written back reaches the ping.
    void pingThroughTheTunnel(MyTunClient& client, boost::asio::io_context& io)
    {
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
    SystemResolverSettings m_resolver;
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

        pingThroughTheTunnel(client, io);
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

// Share mode whose changes cannot be written down (a file holds the journal folder's name): the
// share address and forwarding are not made, so the start fails instead of connecting as if they
// were.
TEST_F(TunClientNetns, ShareModeThatCannotWriteItsJournalFailsTheStart)
{
    ASSERT_TRUE(platform::makeStateDirectories(m_settings.stateDirectory));
    kvtest::writeText(m_settings.stateDirectory + "/undo", "");
    const std::string before = snapshot();
    kvtest::LogCapture log;
    runClient(shareOptions());
    EXPECT_EQ("", m_input.connectedName) << log.text();
    ASSERT_EQ(1u, m_input.errors.size()) << log.text();
    EXPECT_NE(std::string::npos, m_input.errors[0].find("share mode")) << m_input.errors[0];
    EXPECT_TRUE(log.contains("cannot be written down")) << log.text();
    EXPECT_EQ(before, snapshot());
}

// DNS settings that cannot be made (the resolver file's folder is not there) fail the start: a
// tunnel whose names are resolved elsewhere is not reported as up.
TEST_F(TunClientNetns, DnsSettingsThatCannotBeMadeFailTheStart)
{
    m_settings.resolvConfPath = m_dir.file("missing/resolv.conf");
    const std::string before = snapshot();
    kvtest::LogCapture log;
    runClient(kStandardOptions);
    EXPECT_EQ("", m_input.connectedName) << log.text();
    EXPECT_EQ((std::vector<std::string>{"17 tun_mac_setup: a step of the interface configuration failed"}),
              m_input.errors);
    EXPECT_TRUE(log.contains("Error: dns_not_applied")) << log.text();
    EXPECT_EQ(before, snapshot()) << log.text();
}

// IPv6 switched off in the namespace (as on many desktops) and a start that pushes an IPv6 address
// and routes: the IPv6 steps the kernel refuses for that reason are skipped with a warning and the
// tunnel comes up on IPv4; any other refusal still fails the start.
struct Ipv6Case {
    const char* name;
    bool ipv6Off;
    std::string options;
    bool connects;
};

class TunClientIpv6 : public TunClientNetns, public ::testing::WithParamInterface<Ipv6Case> {};

TEST_P(TunClientIpv6, OnlyARefusalBecauseIpv6IsOffIsSkipped)
{
    const Ipv6Case& c = GetParam();
    if (c.ipv6Off) {
        // Inside this test's namespace only.
        m_ns->execOrFail({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"});
    }
    const std::string before = snapshot();
    kvtest::LogCapture log;
    runClient(c.options, [&](MyTunClient& client, boost::asio::io_context& io) {
        if (!c.connects) {
            return;
        }
        ASSERT_EQ("utun0", m_input.connectedName) << testing::PrintToString(m_input.errors) << log.text();
        EXPECT_EQ("10.10.10.2", client.tunClient()->vpnIp4());
        const std::string routes = m_ns->execOrFail({"ip", "-4", "route", "show"});
        EXPECT_NE(std::string::npos, routes.find("6.6.6.6 via 10.10.10.1 dev utun0")) << routes;
        pingThroughTheTunnel(client, io);
    });
    if (c.connects) {
        EXPECT_TRUE(m_input.errors.empty()) << testing::PrintToString(m_input.errors) << log.text();
        EXPECT_TRUE(log.contains("IPv6 is disabled on utun0")) << log.text();
    } else {
        EXPECT_EQ("", m_input.connectedName);
        EXPECT_EQ((std::vector<std::string>{"17 tun_mac_setup: a step of the interface configuration failed"}),
                  m_input.errors)
            << log.text();
    }
    EXPECT_EQ(before, snapshot()) << log.text();
    EXPECT_TRUE(journalEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TunClientIpv6,
    ::testing::Values(Ipv6Case{"offAddressAndRoutesPushed", true,
                               kStandardOptions + ",ifconfig-ipv6 fd00:10::2/64 fd00:10::1,route-ipv6 2000::/3", true},
                      Ipv6Case{"offAndRedirectedGateway", true,
                               kStandardOptions + ",ifconfig-ipv6 fd00:10::2/64 fd00:10::1,redirect-gateway ipv6",
                               true},
                      // An IPv4 route the kernel refuses (its router is outside the subnet) still fails the start.
                      Ipv6Case{"offAndAnIpv4RouteRefused", true,
                               "route-gateway 10.99.0.1,topology subnet,ifconfig 10.10.10.2 255.255.255.0,"
                               "ifconfig-ipv6 fd00:10::2/64 fd00:10::1,route 6.6.6.6/32",
                               false},
                      // IPv6 on: an IPv6 address the kernel refuses for what it is still fails the start.
                      Ipv6Case{"onAndAnIpv6AddressRefused", false, kStandardOptions + ",ifconfig-ipv6 ::1/64", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(TunClientNetns, StartFailingHalfWayLeavesNothingBehind)
{
    // A router outside the tunnel's subnet: the kernel refuses every route through it, after the
    // share address, forwarding and the tunnel's own subnet route were made.
    const std::string options = "route-gateway 10.99.0.1,topology subnet,ifconfig 10.10.10.2 255.255.255.0,"
                                "route 6.6.6.6/32,share_params " +
                                m_veth->nameA() + " 10.6.0.1 10.6.0.2 255.255.255.0";
    const std::string before = snapshot();
    kvtest::LogCapture log;
    runClient(options, [](MyTunClient& client, boost::asio::io_context&) {
        EXPECT_EQ("UNDEF_TUN", client.tunClient()->tunName());
    });
    EXPECT_EQ((std::vector<std::string>{"17 tun_mac_setup: a step of the interface configuration failed"}),
              m_input.errors);
    EXPECT_EQ("", m_input.connectedName);
    EXPECT_EQ(before, snapshot()) << log.text();
    EXPECT_TRUE(journalEntries().empty());
}

// Routes the namespace has already where the tunnel asks for one: the same route (an exclude route
// through the default gateway), the LAN's own subnet, and another program's route to a pushed
// destination. The start connects, keeps each of them, and the stop leaves each of them in place.
TEST_F(TunClientNetns, RoutesTheTableHoldsAlreadyAreKeptAndLeftInPlace)
{
    m_ns->execOrFail({"ip", "route", "add", "10.201.0.0/24", "via", "10.200.0.2", "dev", m_veth->nameA()});
    m_ns->execOrFail({"ip", "route", "add", "1.0.0.0/8", "dev", "lo"});
    const std::string options = kStandardOptions + ",route 10.200.0.0 255.255.255.0,route 10.201.0.0 255.255.255.0 "
                                                   "net_gateway";
    const std::string before = snapshot();
    kvtest::LogCapture log;
    runClient(options, [&](MyTunClient&, boost::asio::io_context&) {
        ASSERT_EQ("utun0", m_input.connectedName) << testing::PrintToString(m_input.errors) << log.text();
        const std::string routes = m_ns->execOrFail({"ip", "-4", "route", "show"});
        for (const std::string& route : std::vector<std::string>{
                 "2.0.0.0/7 via 10.10.10.1 dev utun0", "1.0.0.0/8 dev lo",
                 "10.201.0.0/24 via 10.200.0.2 dev " + m_veth->nameA(), "10.200.0.0/24 dev " + m_veth->nameA()}) {
            EXPECT_NE(std::string::npos, routes.find(route)) << route << " missing in\n" << routes;
        }
        EXPECT_TRUE(journalEntries().empty()) << "a route the engine did not add is not its to take back";
    });
    EXPECT_TRUE(m_input.errors.empty()) << testing::PrintToString(m_input.errors);
    EXPECT_EQ(before, snapshot()) << log.text();
    EXPECT_TRUE(log.contains("the table has this route already: kept")) << log.text();
    EXPECT_TRUE(log.contains("WARNING: the table has 1.0.0.0/8 dev lo in its place")) << log.text();
}

// A route the table holds already is kept without being written down: here the journal cannot be
// written at all (a file holds its folder's name), and the start still connects with it.
TEST_F(TunClientNetns, ARouteInPlaceIsKeptWithoutAWordInTheJournal)
{
    m_ns->execOrFail({"ip", "route", "add", "10.201.0.0/24", "via", "10.200.0.2", "dev", m_veth->nameA()});
    ASSERT_TRUE(platform::makeStateDirectories(m_settings.stateDirectory));
    kvtest::writeText(m_settings.stateDirectory + "/undo", "");
    const std::string before = snapshot();
    kvtest::LogCapture log;
    runClient(kStandardOptions + ",route 10.201.0.0 255.255.255.0 net_gateway",
              [&](MyTunClient&, boost::asio::io_context&) {
                  EXPECT_EQ("utun0", m_input.connectedName) << testing::PrintToString(m_input.errors) << log.text();
              });
    EXPECT_TRUE(m_input.errors.empty()) << testing::PrintToString(m_input.errors);
    EXPECT_EQ(before, snapshot()) << log.text();
    EXPECT_TRUE(log.contains("the table has this route already: kept")) << log.text();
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

// A message bus of the test's own (dbus-daemon) and, when asked, the systemd-resolved stand-in on
// it (tests/support/resolve1_peer.py), which writes down every call it takes.
class ResolverBus {
public:
    ResolverBus(const kvtest::TempDir& dir, bool withResolved) : m_dir(dir)
    {
        kvtest::writeText(
            dir.file("bus.conf"),
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>"
            "<type>custom</type><listen>unix:path=" +
                dir.file("bus") +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                "send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        m_daemon = std::make_unique<kvtest::BackgroundProcess>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + dir.file("bus.conf"), "--nofork"},
            dir.file("bus.log"));
        if (!kvtest::eventually([&] { return kvtest::fileExists(dir.file("bus")) || !m_daemon->running(); }) ||
            !kvtest::fileExists(dir.file("bus"))) {
            ADD_FAILURE() << "the test bus did not start: " << kvtest::readText(dir.file("bus.log"));
            return;
        }
        if (withResolved) {
            m_resolved = std::make_unique<kvtest::BackgroundProcess>(
                std::vector<std::string>{"/usr/bin/python3",
                                         std::string(kvtest::testSourceDir()) + "/support/resolve1_peer.py",
                                         "--address", address(), "--log", dir.file("calls.jsonl")},
                dir.file("resolved.log"));
            const auto ready = [&] { return readText(dir.file("resolved.log")).find("READY") != std::string::npos; };
            if (!kvtest::eventually([&] { return ready() || !m_resolved->running(); }) || !ready()) {
                ADD_FAILURE() << "the resolver stand-in did not start: " << readText(dir.file("resolved.log"));
            }
        }
    }

    std::string address() const { return "unix:path=" + m_dir.file("bus"); }
    // The calls the stand-in took, one JSON line each.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::istringstream text(kvtest::fileExists(m_dir.file("calls.jsonl")) ? readText(m_dir.file("calls.jsonl"))
                                                                              : std::string());
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    const kvtest::TempDir& m_dir;
    std::unique_ptr<kvtest::BackgroundProcess> m_daemon;
    std::unique_ptr<kvtest::BackgroundProcess> m_resolved;
};

const std::string kSplitDnsOptions = "dhcp-option DNS 10.10.10.53,dhcp-option DOMAIN game.test,route-gateway "
                                     "10.10.10.1,topology subnet,ifconfig 10.10.10.2 255.255.255.0,route 6.6.6.6/32";

// Servers and domains pushed without redirect-gateway: the tun link gets them in the system's
// resolver as its DNS servers and routing-only domains, and no default route for other names; the
// resolver file stays as it is; the stop takes the link's settings back. Each change flushes the
// resolver's cache.
TEST_F(TunClientNetns, SplitDnsGoesToTheTunLinkOfTheSystemResolver)
{
    ResolverBus bus(m_dir, true);
    ASSERT_FALSE(HasFailure());
    m_resolver.busAddress = bus.address();
    const std::string before = snapshot();
    std::string link;
    runClient(kSplitDnsOptions, [&](MyTunClient&, boost::asio::io_context&) {
        ASSERT_EQ("utun0", m_input.connectedName) << testing::PrintToString(m_input.errors);
        link = std::to_string(if_nametoindex("utun0"));
        EXPECT_EQ(kOriginalResolver, readText(m_settings.resolvConfPath));
        EXPECT_EQ((std::vector<std::string>{
                      R"({"method": "SetLinkDNS", "args": [)" + link + R"(, [[2, [10, 10, 10, 53]]]]})",
                      R"({"method": "SetLinkDomains", "args": [)" + link + R"(, [["game.test", true]]]})",
                      R"({"method": "SetLinkDefaultRoute", "args": [)" + link + R"(, false]})",
                      R"({"method": "FlushCaches", "args": []})"}),
                  bus.calls());
    });
    EXPECT_TRUE(m_input.errors.empty()) << testing::PrintToString(m_input.errors);
    const std::vector<std::string> calls = bus.calls();
    ASSERT_EQ(6u, calls.size()) << testing::PrintToString(calls);
    EXPECT_EQ(R"({"method": "RevertLink", "args": [)" + link + "]}", calls[4]);
    EXPECT_EQ(R"({"method": "FlushCaches", "args": []})", calls[5]);
    EXPECT_EQ(before, snapshot());
}

// Where no resolver service runs, split DNS reaches nothing on Linux: the log says so, and there is
// no cache to flush.
TEST_F(TunClientNetns, WithoutTheSystemResolverSplitDnsSaysWhatItMisses)
{
    ResolverBus bus(m_dir, false);
    ASSERT_FALSE(HasFailure());
    m_resolver.busAddress = bus.address();
    const std::string before = snapshot();
    kvtest::LogCapture log;
    runClient(kSplitDnsOptions, [&](MyTunClient&, boost::asio::io_context&) {
        ASSERT_EQ("utun0", m_input.connectedName) << testing::PrintToString(m_input.errors);
    });
    EXPECT_TRUE(log.contains("split DNS (servers 10.10.10.53 for game.test) needs systemd-resolved, which does not "
                             "run here"))
        << log.text();
    EXPECT_TRUE(log.contains("no resolver cache to flush (neither systemd-resolved nor nscd runs)")) << log.text();
    EXPECT_EQ(before, snapshot());
}

// Full redirection flushes the cache of each resolver service that runs, when it sets the servers
// and when it takes them back; nothing goes to the tun link. (nscd is not installed here: its
// socket is the test's own and its program a stand-in, so only its command line is checked.)
TEST_F(TunClientNetns, FullRedirectionFlushesTheCachesOfTheResolversThatRun)
{
    ResolverBus bus(m_dir, true);
    ASSERT_FALSE(HasFailure());
    m_resolver.busAddress = bus.address();
    const int nscd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_dir.file("nscd.sock").c_str());
    ASSERT_EQ(0, bind(nscd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(nscd, 8));
    m_resolver.nscdSocket = m_dir.file("nscd.sock");
    m_resolver.nscd = "/bin/true";
    kvtest::LogCapture log;
    runClient(kStandardOptions, [&](MyTunClient&, boost::asio::io_context&) {
        ASSERT_EQ("utun0", m_input.connectedName) << testing::PrintToString(m_input.errors);
        EXPECT_EQ((std::vector<std::string>{R"({"method": "FlushCaches", "args": []})"}), bus.calls());
    });
    close(nscd);
    EXPECT_EQ((std::vector<std::string>{R"({"method": "FlushCaches", "args": []})",
                                        R"({"method": "FlushCaches", "args": []})"}),
              bus.calls());
    EXPECT_EQ(2u, log.count("/bin/true --invalidate=hosts")) << log.text();
}

// How a killed run's leftovers are taken back: by the next start itself, or first by the service
// unit's stop action (the built helper's "--restore", pointed at this test's files).
enum class Cleanup { NextStart, UnitStopAction };

struct KilledCase {
    const char* name;
    bool share; // share mode; otherwise redirect-gateway with the relay's bypass and an exclude route
    Cleanup cleanup;
};

class TunClientKilled : public TunClientNetns, public ::testing::WithParamInterface<KilledCase> {
protected:
    std::string options() const
    {
        return GetParam().share
                   ? shareOptions()
                   : kStandardOptions + ",redirect-gateway def1,route 10.201.0.0 255.255.255.0 net_gateway";
    }

    // What a killed run of options() leaves in the namespace.
    void expectLeftovers() const
    {
        const std::string routes = m_ns->execOrFail({"ip", "-4", "route", "show"});
        const std::string addresses = m_ns->execOrFail({"ip", "-4", "addr", "show", "dev", m_veth->nameA()});
        if (GetParam().share) {
            EXPECT_NE(std::string::npos, addresses.find("inet 10.6.0.1/24")) << addresses;
            EXPECT_EQ("1\n", m_ns->execOrFail({"cat", "/proc/sys/net/ipv4/ip_forward"}));
        } else {
            EXPECT_NE(std::string::npos, routes.find("192.168.5.1 via 10.200.0.2 dev " + m_veth->nameA())) << routes;
            EXPECT_NE(std::string::npos, routes.find("10.201.0.0/24 via 10.200.0.2 dev " + m_veth->nameA())) << routes;
            EXPECT_EQ("# the namespace's own\noptions edns0\nnameserver 10.10.10.53\n",
                      readText(m_settings.resolvConfPath));
        }
        EXPECT_EQ(2u, journalEntries().size());
    }

    kvtest::CommandResult runUnitStopAction() const
    {
        std::string error;
        std::vector<std::string> argv = kvtest::helperUnitCommand("service", "ExecStopPost", error);
        if (argv.empty()) {
            return kvtest::CommandResult{-1, error};
        }
        argv.insert(argv.end(),
                    {"--state-directory", m_settings.stateDirectory, "--resolv-conf", m_settings.resolvConfPath});
        return m_ns->exec(argv);
    }
};

TEST_P(TunClientKilled, TheNextStartConnectsAndItsStopLeavesTheNamespaceAsBefore)
{
    const std::string before = snapshot();
    runClientAndKillIt(options());
    ASSERT_FALSE(HasFatalFailure());
    expectLeftovers();

    if (GetParam().cleanup == Cleanup::UnitStopAction) {
        const kvtest::CommandResult stopAction = runUnitStopAction();
        EXPECT_EQ(0, stopAction.status) << stopAction.output;
        EXPECT_EQ(before, snapshot()) << stopAction.output;
        EXPECT_TRUE(journalEntries().empty());
    }

    kvtest::LogCapture log;
    runClient(options(), [&](MyTunClient&, boost::asio::io_context&) {
        ASSERT_EQ("utun0", m_input.connectedName) << testing::PrintToString(m_input.errors) << log.text();
        EXPECT_EQ(2u, journalEntries().size()) << "the running start's own changes";
    });
    EXPECT_TRUE(m_input.errors.empty()) << testing::PrintToString(m_input.errors);
    EXPECT_EQ(before, snapshot()) << log.text();
    EXPECT_TRUE(journalEntries().empty());
    if (GetParam().cleanup == Cleanup::NextStart) {
        EXPECT_TRUE(log.contains("restored the system settings that an earlier run left behind")) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TunClientKilled,
                         ::testing::Values(KilledCase{"redirectGatewayNextStart", false, Cleanup::NextStart},
                                           KilledCase{"redirectGatewayUnitStopAction", false, Cleanup::UnitStopAction},
                                           KilledCase{"shareModeNextStart", true, Cleanup::NextStart},
                                           KilledCase{"shareModeUnitStopAction", true, Cleanup::UnitStopAction}),
                         [](const auto& info) { return info.param.name; });

// The process runClientAndKillIt starts: a tun client with the options and files the test left in
// the folder named by KV_TUN_CLIENT_CHILD, in the namespace it was started in, until it is killed.
TEST(TunClientChild, DISABLED_RunsUntilKilled)
{
    const char* folder = std::getenv("KV_TUN_CLIENT_CHILD");
    ASSERT_NE(nullptr, folder);
    const std::string dir = folder;
    platform::ConfigStoreSettings settings;
    settings.resolvConfPath = dir + "/resolv.conf";
    settings.stateDirectory = dir + "/store";
    RecordingInput input;
    auto io = std::make_shared<boost::asio::io_context>();
    auto client = std::make_unique<MyTunClient>(io, input);
    client->config().m_store = platform::makeLinuxConfigStore(settings);
    client->config().m_resolver.busAddress = "unix:path=" + dir + "/no-bus";
    client->config().m_resolver.nscdSocket = dir + "/no-nscd";
    client->start(OptionList::fromPushedOptions(readText(dir + "/child-options")), IP::Addr::fromString("192.168.5.1"));
    ASSERT_EQ("utun0", input.connectedName) << testing::PrintToString(input.errors);
    kvtest::writeText(dir + "/child-connected", input.connectedName);
    for (;;) {
        pause();
    }
}

} // namespace
} // namespace kvproxy
