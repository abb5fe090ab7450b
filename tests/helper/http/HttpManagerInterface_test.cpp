// The HTTP filter's interface mode through its public entry: a connection of the filter's service
// hands a flow back on loopback (the 52-byte header, then the flow's bytes), and the manager
// carries it over a TCP connection of the engine's own stack on its interface "ho" instead of
// asking the hub. The test plays the network behind that interface: it reads the interface's
// packets from the packet-output callable and answers through httpNetifInput with segments it
// encodes itself. The gateway's "ho0" stays the stack's default interface beside it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/LocalPeerTrust.h"
#include "common/ClientConfigure.h"
#include "helper/http/ServiceHeaderBytes.h"
#include "helper/lwip/GatewayStandIns.h"
#include "helper/lwip/LwipTestNetif.h"
#include "http/HttpManager.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ScriptedTcpSide.h"
#include "support/TcpSegmentCodec.h"

namespace kvtest {
namespace {

using kvproxy::HttpManager;

// Everything runs on the test thread: the engine moves only inside pump, so a test acts, pumps
// through waitFor, then looks at m_frames, the hub's flows or the client socket. start must come
// before handBack and answer, because both use the manager it makes.
class HttpInterfaceTest : public LwipTestNetif {
protected:
    // The configuration is written before initial(), whose acceptor is then expected on m_rpcPort.
    // The function returns void because ASSERT_EQ leaves it with a plain return.
    void start(uint32_t tunMode)
    {
        auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
        config.m_rpcAddress = "127.0.0.1";
        config.m_rpcPort = freeLoopbackPort(false);
        config.m_vip4 = "10.20.0.2";
        config.m_vip4Gw = "10.20.0.1";
        m_hub = std::make_shared<StandInHub>(*m_io);
        m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            return std::make_shared<EchoTcpOutput>(*m_io, remote);
        };
        // The main processor's local-port table: port 40001 carried a flow to 203.0.113.5:443.
        m_records[40001] = std::make_shared<EndPointAdapter>(0xCB007105, 443, 6, "tunnel", 0, 0);
        // A port without a record gives null; only 40001 is known here.
        m_manager = std::make_shared<HttpManager>(m_io, [this](uint32_t port) -> std::shared_ptr<EndPointAdapter> {
            auto it = m_records.find(port);
            return it == m_records.end() ? nullptr : it->second;
        });
        kvproxy::installTrustedPeers("", {});
        m_manager->setPeerCheck(kvproxy::localPeerTrusted);
        m_manager->setIntermediary(m_hub);
        m_manager->setTunMode(tunMode);
        // Packets that do not decode as TCP over IPv4 are dropped, so m_frames holds TCP segments
        // only, in the order they were sent.
        m_manager->setCallback([this](const kvproxy::BufferPtr& packet) {
            if (auto segment = decodeTcpIpv4(Bytes(packet->data(), packet->data() + packet->size()))) {
                m_frames.push_back(*segment);
            }
        });
        m_manager->initial();
        ASSERT_EQ(m_manager->port(), config.m_rpcPort) << m_log.text();
    }
    // The client socket closes first, then the manager shuts down and the loop runs for 20 ms, so
    // that handlers still queued run while the manager exists. The configuration is a process-wide
    // singleton, so what start wrote is cleared for later tests.
    void TearDown() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (m_manager) {
            m_manager->deinitial();
            pump(std::chrono::milliseconds(20));
            m_manager.reset();
        }
        auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
        config.m_rpcAddress.clear();
        config.m_rpcPort = 0;
        config.m_vip4.clear();
        config.m_vip4Gw.clear();
        LwipTestNetif::TearDown();
    }
    void pump(std::chrono::milliseconds time)
    {
        // An io_context that ran out of work stays stopped, and run_for would return at once
        // without restart().
        m_io->restart();
        m_io->run_for(time);
    }
    // The condition is tested before the first pump, so one that already holds costs no time. It
    // is called repeatedly, and once more for the result, so it must bear repetition.
    bool waitFor(const std::function<bool()>& done)
    {
        for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
             !done() && std::chrono::steady_clock::now() < end;) {
            pump(std::chrono::milliseconds(5));
        }
        return done();
    }
    void handBack(const std::string& action, const std::string& payload)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_manager->port());
        // The kernel completes a loopback connect from the listen queue, so this blocking call
        // returns although the loop is not running and nothing has accepted yet.
        ASSERT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        const std::string bytes = serviceHeader(action, "203.0.113.5", 40001) + payload;
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // The far side's segment to the interface's connection.
    void answer(uint8_t flags, const std::string& data = "")
    {
        // m_clientNext goes out as the acknowledgement, so the test must advance it past what the
        // interface has sent before answering.
        const Bytes packet = m_far.next(flags, m_clientNext, data);
        EXPECT_TRUE(m_manager->httpNetifInput(copyToBuffer(packet.data(), packet.size())));
    }
    // Payloads are joined in capture order without regard to sequence numbers, so a retransmitted
    // segment would show up twice. Segments without data, such as the SYN, add nothing.
    std::string dataSent() const
    {
        std::string data;
        for (const TcpSegment& s : m_frames) {
            data.append(s.data.begin(), s.data.end());
        }
        return data;
    }
    std::string clientReceived()
    {
        char bytes[4096];
        // A blocking read would stall the thread that also has to run the loop. What arrives is
        // added to m_clientGot, so a response in several pieces is still seen whole.
        const ssize_t n = ::recv(m_fd, bytes, sizeof(bytes), MSG_DONTWAIT);
        if (n > 0) {
            m_clientGot.append(bytes, static_cast<size_t>(n));
        }
        return m_clientGot;
    }

    LogCapture m_log;
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<StandInHub> m_hub;
    std::map<uint32_t, std::shared_ptr<EndPointAdapter>> m_records;
    std::shared_ptr<HttpManager> m_manager;
    std::vector<TcpSegment> m_frames;
    // -1 means no open socket, and TearDown then closes nothing.
    int m_fd = -1;
    std::string m_clientGot;
    // The far side; its port is the interface connection's once its SYN went out.
    ScriptedTcpSide m_far{"203.0.113.5", 443, "10.20.0.2", 0, 7000};
    // The next sequence number expected from the interface's connection: one past its SYN, then
    // further by each payload length.
    uint32_t m_clientNext = 0;
};

TEST_F(HttpInterfaceTest, AHandedBackFlowTravelsOverTheInterface)
{
    start(11);
    ASSERT_TRUE(m_manager->netifAdded()) << m_log.text();
    ASSERT_NE(netif_find("ho1"), nullptr) << "the interface beside the gateway's ho0";

    handBack("cn2", "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitFor([this] { return !m_frames.empty(); })) << m_log.text();
    const TcpSegment syn = m_frames.front();
    EXPECT_EQ(syn.flags & TCP_SYN, TCP_SYN);
    EXPECT_TRUE(syn.checksumsOk);
    EXPECT_EQ(syn.src, "10.20.0.2");
    EXPECT_EQ(syn.dst, "203.0.113.5");
    EXPECT_EQ(syn.dport, 443);
    // The stack picks the source port, so the far side can address its answers only after reading
    // it from the SYN.
    m_far.dport = syn.sport;
    // A SYN takes up one sequence number.
    m_clientNext = syn.seq + 1;
    m_frames.clear();

    answer(TCP_SYN | TCP_ACK);
    ASSERT_TRUE(waitFor([this] { return dataSent() == "GET / HTTP/1.1\r\n\r\n"; })) << dataSent() << m_log.text();
    // The request is 18 bytes: 14 for "GET / HTTP/1.1" and 4 for the two line ends.
    m_clientNext += 18;
    answer(TCP_ACK | TCP_PSH, "HTTP/1.1 204 No Content\r\n\r\n");
    EXPECT_TRUE(waitFor([this] { return clientReceived() == "HTTP/1.1 204 No Content\r\n\r\n"; }))
        << m_clientGot << m_log.text();
    EXPECT_TRUE(m_hub->flows().empty()) << "the hub is not asked for the flow";
    EXPECT_EQ(m_manager->sessionCount(), 1u);

    // Shutting down here, ahead of TearDown, lets the test see that the interface goes with the
    // manager.
    m_manager->deinitial();
    EXPECT_FALSE(m_manager->netifAdded());
    EXPECT_EQ(netif_find("ho1"), nullptr);
}

// The same flow is handed back twice under one manager, and only the action differs. The SYN is
// never answered: its appearance alone shows that the interface was chosen.
TEST_F(HttpInterfaceTest, InMode10OnlyTunnelFlowsTakeTheInterface)
{
    struct Case {
        const char* action;
        bool viaInterface;
    };
    start(10);
    for (const Case& c : {Case{"cn2", false}, Case{"tunnel", true}}) {
        m_frames.clear();
        // The hub's list keeps growing across the cases, so each is judged by growth from this
        // count.
        const size_t hubFlows = m_hub->flows().size();
        handBack(c.action, "x");
        EXPECT_TRUE(waitFor([&] { return !m_frames.empty() || m_hub->flows().size() > hubFlows; })) << c.action;
        EXPECT_EQ(!m_frames.empty(), c.viaInterface) << c.action;
        EXPECT_EQ(m_hub->flows().size() > hubFlows, !c.viaInterface) << c.action;
        ::close(m_fd);
        // The descriptor is closed already; without the reset TearDown could close the same number
        // again.
        m_fd = -1;
        pump(std::chrono::milliseconds(20));
        // The next case starts from a fresh "tunnel" record, so nothing the last hand-back did to
        // the old one can sway it.
        m_records[40001] = std::make_shared<EndPointAdapter>(0xCB007105, 443, 6, "tunnel", 0, 0);
    }
}

// With mode 0 the input entry refuses a packet by returning false.
TEST_F(HttpInterfaceTest, WithoutTheModeThereIsNoInterface)
{
    start(0);
    EXPECT_FALSE(m_manager->netifAdded());
    const Bytes packet = encodeTcpIpv4(TcpSegment{});
    EXPECT_FALSE(m_manager->httpNetifInput(copyToBuffer(packet.data(), packet.size())));
}

} // namespace
} // namespace kvtest
