// Flows through the VPN interface of the engine's stack. The VPN control manager logs in to the
// test's VPN server (tests/vpn/vpn_server.py) in a namespace of the test's own; the server routes:
// what the client sends goes into a tun device of that namespace, where the kernel's own TCP, UDP
// and ICMP answer (the demo's game server listens on the device's address), and what the device
// gives back returns as data messages. Beside the gateway's interface "ho0" of the fixture, the
// manager brings the VPN interface up with the VPN address at its login; its TCP, UDP and ICMP
// outputs then carry a flow's bytes there and back, packets above the 1200-byte threshold travel
// as two fragments both ways, and the manager's stop ends every connection and removes the
// interface.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "helper/lwip/LwipTestNetif.h"
#include "helper/session/SessionPeers.h"
#include "lwip/LwipStack.h"
#include "lwip/StackTcp.h"
#include "lwip/tcp_priv.h"
#include "session/OutputTransportBase.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "vpn/VpnControlManager.h"

namespace {

using namespace std::chrono_literals;
using kvproxy::BufferPtr;
using kvproxy::EndPointAdapter;
using kvproxy::LwipStack;
using kvproxy::Singleton;
using kvproxy::VpnControlManager;

constexpr char kKey[] = "4be07a1fd3c86e20b9f1a7c4e6d05f38";
constexpr char kServer[] = "10.8.0.1"; // the server's tun device; the VPN address is 10.8.0.2
constexpr uint16_t kTcpPort = 7000;
constexpr uint16_t kUdpPort = 7001;

// The flow's session as the gateway's would be: it keeps what the output hands it and opens the
// TCP window by what it took.
class FlowRecorder : public kvproxy::Session {
public:
    size_t sendToOutput(const BufferPtr&, const std::shared_ptr<EndPointAdapter>&) override { return 0; }
    void inspectUdpUpload(const BufferPtr&, const std::shared_ptr<EndPointAdapter>&) override {}
    size_t sendToInput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& source,
                       const std::string&) override
    {
        received.insert(received.end(), buffer->data(), buffer->data() + buffer->size());
        ++messages;
        if (source) {
            lastSourcePort = source->port();
        }
        if (auto out = output.lock()) {
            out->continueRead(static_cast<uint32_t>(buffer->size()), buffer);
        }
        return buffer->size();
    }
    void startInputRead() override { started = true; }
    void onOutputSent(size_t bytes, const BufferPtr&) override { sent += bytes; }
    void cancel() override { ++cancels; }
    void abortFlow() override { ++aborts; }
    void onOutputFinished() override { ++finished; }

    std::weak_ptr<kvproxy::OutputTransportBase> output;
    std::vector<uint8_t> received;
    size_t messages = 0;
    uint16_t lastSourcePort = 0;
    bool started = false;
    size_t sent = 0;
    int cancels = 0;
    int aborts = 0;
    int finished = 0;
};

BufferPtr bufferOf(const std::vector<uint8_t>& bytes)
{
    BufferPtr buffer(new kvproxy::BufferAllocatedType(bytes.size() + 512, 0));
    buffer->initHeadroom(512);
    buffer->append(bytes.data(), bytes.size());
    return buffer;
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245U + 12345U;
        bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

EndPointAdapter clientOn(uint16_t port)
{
    return EndPointAdapter(0x0A0A0A05, port, 6, "tunnel", 0, 0);
}

size_t vpnTcpConnections()
{
    size_t count = 0;
    for (struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
        count += pcb->netif_idx == 2 ? 1 : 0;
    }
    return count;
}

class VpnStackNetns : public kvtest::LwipTestNetif {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        LwipTestNetif::SetUp();
        m_ns = std::make_unique<kvtest::NetNamespace>("vpns");
        ASSERT_TRUE(m_ns->valid());
    }

    // The routing VPN server and the game server inside the namespace, then `body` there too.
    void withServers(const std::function<void()>& body)
    {
        m_ns->runInside([&] {
            const std::string source = kvtest::testSourceDir();
            kvtest::BackgroundProcess vpn({"/usr/bin/python3", source + "/vpn/vpn_server.py", "--bind", "127.0.0.1",
                                           "--port", "7028", "--key", kKey, "--counters", m_dir.file("counters.json"),
                                           "--tun", "kvtvpn0", "--tun-address", "10.8.0.1/24"},
                                          m_dir.file("vpn.log"));
            ASSERT_TRUE(kvtest::eventually([&] { return kvtest::fileExists(m_dir.file("counters.json")); }))
                << kvtest::readText(m_dir.file("vpn.log"));
            kvtest::BackgroundProcess game(
                {"/usr/bin/python3", source + "/../scripts/demo/game_server.py", "--bind", kServer, "--dns", "5353"},
                m_dir.file("game.log"));
            ASSERT_TRUE(kvtest::eventually([&] {
                return kvtest::readText(m_dir.file("game.log")).find("READY") != std::string::npos;
            })) << kvtest::readText(m_dir.file("game.log"));
            body();
        });
    }
    // Runs the loop, and the stack's timer every 25 rounds (250 ms on a quiet machine), until `done`
    // (or the bound of a wait for what is sure to come passed).
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
        for (int round = 0; !done() && std::chrono::steady_clock::now() < end; ++round) {
            m_io->restart();
            m_io->run_for(10ms);
            if (round % 25 == 24) {
                tcp_tmr();
            }
        }
        return done();
    }
    int64_t counter(const std::string& name)
    {
        const auto all = nlohmann::json::parse(kvtest::readText(m_dir.file("counters.json")), nullptr, false);
        return all.is_object() && all.contains(name) ? all[name].get<int64_t>() : -1;
    }
    std::shared_ptr<VpnControlManager> loggedIn()
    {
        auto manager =
            std::make_shared<VpnControlManager>(&m_reports, m_io, 5, 1, nullptr, *kvproxy::vpnAuthKeyFromHex(kKey));
        manager->start("127.0.0.1", {});
        EXPECT_TRUE(pumpUntil([&] { return manager->state() == VpnControlManager::Online; }));
        return manager;
    }
    template <typename Output> std::shared_ptr<FlowRecorder> attach(const std::shared_ptr<Output>& output)
    {
        auto flow = std::make_shared<FlowRecorder>();
        flow->output = output;
        output->setSession(flow);
        return flow;
    }

    std::unique_ptr<kvtest::NetNamespace> m_ns;
    kvtest::TempDir m_dir;
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    kvtest::ReportRecorder m_reports;
};

TEST_F(VpnStackNetns, TcpUdpAndIcmpFlowsReachTheirServerThroughTheVpnInterface)
{
    withServers([&] {
        auto manager =
            std::make_shared<VpnControlManager>(&m_reports, m_io, 5, 1, nullptr, *kvproxy::vpnAuthKeyFromHex(kKey));
        EndPointAdapter tcpServer(0x0A080001, kTcpPort, 6, "tunnel", 0, 0);
        EndPointAdapter client(0x0A0A0A05, 40000, 6, "tunnel", 0, 0);
        EXPECT_EQ(manager->createTcpSession(tcpServer, client), nullptr) << "not logged in yet";
        manager = loggedIn();
        ASSERT_EQ(manager->state(), VpnControlManager::Online);
        LwipStack* stack = Singleton<LwipStack>::instance();
        ASSERT_TRUE(stack->initialized);
        EXPECT_EQ(ip4_addr_get_u32(netif_ip4_addr(&stack->netif)), kvtest::ip4("10.8.0.2"));

        // TCP: 200 kB there and back; full segments make 1500-byte packets, sent in two fragments.
        auto tcp = manager->createTcpSession(tcpServer, client);
        ASSERT_NE(tcp, nullptr);
        auto tcpFlow = attach(tcp);
        ASSERT_TRUE(pumpUntil([&] { return tcpFlow->started; })) << kvtest::readText(m_dir.file("vpn.log"));
        const std::vector<uint8_t> upload = pattern(200000, 7);
        for (size_t at = 0; at < upload.size(); at += 16384) {
            const size_t size = std::min<size_t>(16384, upload.size() - at);
            const std::vector<uint8_t> chunk(upload.begin() + at, upload.begin() + at + size);
            ASSERT_EQ(tcp->sendMsg(bufferOf(chunk), nullptr), size);
        }
        ASSERT_TRUE(pumpUntil([&] { return tcpFlow->received.size() >= upload.size(); }))
            << tcpFlow->received.size() << " of " << upload.size();
        EXPECT_TRUE(tcpFlow->received == upload) << "the echo differs from what was sent";
        EXPECT_EQ(tcpFlow->sent, upload.size()) << "every buffer is reported written once, whole";
        EXPECT_GT(counter("largest_in"), 1200);
        // The client's end reaches the server, whose end comes back: both directions ended.
        tcp->finishUpload();
        ASSERT_TRUE(pumpUntil([&] { return tcpFlow->finished == 1 && tcpFlow->cancels == 1; }))
            << tcpFlow->finished << " " << tcpFlow->cancels;
        tcp->cancel();
        EXPECT_EQ(tcpFlow->aborts, 0);

        // UDP: a 1400-byte datagram, fragmented both ways, comes back from its server's port.
        EndPointAdapter udpServer(0x0A080001, kUdpPort, 17, "tunnel", 0, 0);
        EndPointAdapter udpClient(0x0A0A0A05, 40001, 17, "tunnel", 0, 0);
        auto udp = manager->createUdpSession(udpServer, udpClient);
        ASSERT_NE(udp, nullptr);
        auto udpFlow = attach(udp);
        const std::vector<uint8_t> datagram = pattern(1400, 9);
        EXPECT_EQ(udp->sendMsg(bufferOf(datagram), std::make_shared<EndPointAdapter>(udpServer)), datagram.size());
        ASSERT_TRUE(pumpUntil([&] { return udpFlow->messages == 1; }));
        EXPECT_TRUE(udpFlow->received == datagram);
        EXPECT_EQ(udpFlow->lastSourcePort, kUdpPort);

        // ICMP: the server's kernel answers an echo request with the flow's identifier.
        EndPointAdapter icmpServer(0x0A080001, 0, 1, "tunnel", 0, 0);
        auto icmp = manager->createIcmpSession(icmpServer, udpClient);
        ASSERT_NE(icmp, nullptr);
        auto icmpFlow = attach(icmp);
        std::vector<uint8_t> echo = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
        const std::vector<uint8_t> payload = pattern(56, 11);
        echo.insert(echo.end(), payload.begin(), payload.end());
        const uint16_t sum = inet_chksum(echo.data(), static_cast<u16_t>(echo.size()));
        std::memcpy(&echo[2], &sum, 2);
        EXPECT_EQ(icmp->sendMsg(bufferOf(echo), nullptr), echo.size());
        ASSERT_TRUE(pumpUntil([&] { return icmpFlow->messages == 1; }));
        ASSERT_EQ(icmpFlow->received.size(), echo.size());
        EXPECT_EQ(icmpFlow->received[0], 0) << "an echo reply";
        EXPECT_TRUE(std::equal(echo.begin() + 4, echo.end(), icmpFlow->received.begin() + 4))
            << "identifier, sequence and data come back";
        EXPECT_GE(counter("fragments_in"), 2);
        EXPECT_GE(counter("fragments_out"), 2);
        EXPECT_EQ(counter("wrong_source"), 0);
        EXPECT_EQ(counter("bad_checks"), 0);

        // A refused connect resets its flow and lets the connection go.
        EndPointAdapter closedPort(0x0A080001, 7999, 6, "tunnel", 0, 0);
        EndPointAdapter refusedClient = clientOn(40003);
        auto refused = manager->createTcpSession(closedPort, refusedClient);
        ASSERT_NE(refused, nullptr);
        auto refusedFlow = attach(refused);
        ASSERT_TRUE(pumpUntil([&] { return refusedFlow->aborts == 1; }));
        EXPECT_FALSE(refusedFlow->started);
        EXPECT_TRUE(stack->registry.empty());

        // The stop ends an open TCP connection (its flow is reset) and removes the interface.
        EndPointAdapter heldClient = clientOn(40002);
        auto held = manager->createTcpSession(tcpServer, heldClient);
        ASSERT_NE(held, nullptr);
        auto heldFlow = attach(held);
        ASSERT_TRUE(pumpUntil([&] { return heldFlow->started; }));
        ASSERT_GE(vpnTcpConnections(), 1u);
        manager->stop();
        EXPECT_FALSE(stack->initialized);
        EXPECT_EQ(netif_secondary, nullptr);
        EXPECT_TRUE(stack->registry.empty());
        EXPECT_EQ(vpnTcpConnections(), 0u);
        ASSERT_TRUE(pumpUntil([&] { return heldFlow->aborts == 1; }));
        EXPECT_EQ(manager->createUdpSession(udpServer, udpClient), nullptr);
        udp->close();
        icmp->close();
        ASSERT_TRUE(pumpUntil([&] { return counter("logouts") == 1; }));
    });
}

} // namespace
