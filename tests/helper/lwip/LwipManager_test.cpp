// The gateway manager without a tun device: packets in through recvFromTun, packets out through
// the stand-in hub, and the housekeeping driven cycle by cycle.
#include "lwip/LwipManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "GatewayCases.h"
#include "GatewayPackets.h"
#include "GatewayStandIns.h"
#include "common/ClientConfigure.h"
#include "lwip/StackPort.h"
#include "lwip/raw.h"
#include "lwip/tcp_priv.h"
#include "lwip/udp.h"
#include "session/SessionClock.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

class LwipManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvproxy::wireStackPort();
        m_hub = std::make_shared<StandInHub>(*m_io);
        m_hub->writePacket = [this](const uint8_t* data, size_t size) { m_out.emplace_back(data, data + size); };
        m_manager = std::make_shared<kvproxy::LwipManager>(m_io, 0);
        m_manager->setIntermediary(m_hub);
        m_manager->initial();
    }
    void TearDown() override
    {
        m_manager->deinitial();
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_shareClientIp.clear();
    }

    void feed(const std::vector<uint8_t>& packet)
    {
        kvproxy::BufferPtr buffer = copyToBuffer(packet.data(), packet.size());
        m_manager->recvFromTun(buffer);
    }
    // The client's handshake to port 80 (its first sequence number 1000); seq gets the stack's.
    bool connect(uint32_t client, uint16_t port, uint32_t server, uint32_t& seq)
    {
        feed(tcpSegment(client, port, server, 80, 1000, 0, kSyn));
        uint8_t flags = 0;
        uint16_t to = 0;
        if (m_out.empty() || !readTcp(m_out.back(), seq, flags, to) || (flags & (kSyn | kAck)) != (kSyn | kAck)) {
            return false;
        }
        feed(tcpSegment(client, port, server, 80, 1001, seq + 1, kAck));
        return true;
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<StandInHub> m_hub;
    std::shared_ptr<kvproxy::LwipManager> m_manager;
    std::vector<std::vector<uint8_t>> m_out;
};

TEST_F(LwipManagerTest, EchoToTheVirtualGatewayIsAnsweredFromItWithTheClientsIdentifier)
{
    feed(echoRequest(ipv4("10.10.10.2"), ipv4("10.10.10.1"), 0x4242, 1));
    m_io->poll();
    ASSERT_EQ(m_out.size(), 1U);
    const std::vector<uint8_t>& reply = m_out.front();
    std::string reason;
    const auto view = kvproxy::readRawPacket(reply.data(), static_cast<uint32_t>(reply.size()), reason);
    ASSERT_TRUE(view) << reason;
    EXPECT_EQ(view->source, ipv4("10.10.10.1"));
    EXPECT_EQ(view->destination, ipv4("10.10.10.2"));
    EXPECT_EQ(reply[20], 0); // echo reply
    EXPECT_EQ(reply[24], 0x42);
    EXPECT_EQ(reply[25], 0x42);
    EXPECT_EQ(onesSum(reply.data() + 20, reply.size() - 20), 0xFFFF);
    // The exchange's records stand for the local machine: 127.0.0.1.
    ASSERT_EQ(m_hub->flows().size(), 1U);
    EXPECT_EQ(m_hub->flows().front().rfind("127.0.0.1:0/1/", 0), 0U) << m_hub->flows().front();
    // The second echo of the exchange goes to its own block, not to a new exchange.
    feed(echoRequest(ipv4("10.10.10.2"), ipv4("10.10.10.1"), 0x4242, 2));
    m_io->poll();
    EXPECT_EQ(m_out.size(), 2U);
    EXPECT_EQ(m_hub->flows().size(), 1U);
}

struct LocalPingCase {
    const char* name;
    std::string divert;            // the divert document; none: the divert tables list the address "local"
    const char* earlier = nullptr; // a divert document installed before, whose dispatcher stays in place
    const char* logged = nullptr;  // a line the exchange's dispatch writes
};

// A dispatcher that decides nothing: without its default handlers it has no routes.
constexpr char kUndecidingDispatcher[] =
    R"({"divert":{"dispatcher":{"outbounds":[{"tag":"proxy","handler":"tunnel"}]}}})";

class LocalPing : public LwipManagerTest, public ::testing::WithParamInterface<LocalPingCase> {};

// A ping to an address that the divert tables or the dispatcher send "local" is carried by the
// tunnel all the same: no ICMP exchange goes straight out. A datagram to the same address does
// go "local", so the decision was "local" indeed. A dispatcher that a later document without one
// left in place is still asked about the exchange, and is shown it going through the tunnel.
TEST_P(LocalPing, IsStillCarriedByTheTunnel)
{
    const LocalPingCase& row = GetParam();
    LogCapture log;
    if (row.earlier != nullptr) {
        ASSERT_TRUE(m_manager->setDivertFilter(row.earlier));
        ASSERT_TRUE(m_manager->setDivertFilter("{}"));
    }
    if (!row.divert.empty()) {
        ASSERT_TRUE(m_manager->setDivertFilter(row.divert));
    } else {
        m_manager->packetFilter().setIpVector("local", {"192.0.2.1/32"});
    }
    m_hub->policy = StandInHub::Policy::kSink;
    feed(udpPacket(ipv4("10.10.10.2"), 5000, ipv4("192.0.2.1"), 9000, "x"));
    m_hub->policy = StandInHub::Policy::kDirect;
    feed(echoRequest(ipv4("10.10.10.2"), ipv4("192.0.2.1"), 0x0C0C, 1));
    m_io->poll();
    EXPECT_EQ(m_hub->flows(), (std::vector<std::string>{"192.0.2.1:9000/17/local", "192.0.2.1:0/1/tunnel"}));
    ASSERT_EQ(m_out.size(), 1U);
    EXPECT_EQ(m_out.front()[20], 0); // the echo's reply
    if (row.logged != nullptr) {
        EXPECT_EQ(log.count(row.logged), 1U) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, LocalPing,
    ::testing::Values(LocalPingCase{"byTheDivertTables", ""},
                      LocalPingCase{"byTheDispatcher", dispatcherDeciding("192.0.2.1", "local", "tunnel")},
                      LocalPingCase{"byTheDivertTablesBesideAnEarlierDispatcher", "", kUndecidingDispatcher,
                                    "icmp dispatch 192.0.2.1:0,next step 0 divert tunnel"}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers the first echo; at the next one its link fails, as a datagram output whose socket broke
// does: it gives its session up, from inside the exchange's receive callback.
class BreakingIcmpOutput : public EchoIcmpOutput {
public:
    using EchoIcmpOutput::EchoIcmpOutput;
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override
    {
        if (echoes() == 0) {
            return EchoIcmpOutput::sendMsg(buffer, remote);
        }
        if (auto s = session()) {
            s->closeOutput(m_endpoint.divertType());
        }
        return 0;
    }
};

// An exchange whose session ends lets go of its block at once, even while the block is handing
// it a message: the application's next echo opens a new exchange and is answered, and the other
// exchanges carry on.
TEST_F(LwipManagerTest, AnEchoAfterItsExchangeEndedOpensANewOne)
{
    int made = 0;
    m_hub->makeOutput = [&](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
        if (made++ == 0) {
            return std::make_shared<BreakingIcmpOutput>(*m_io, remote);
        }
        return std::make_shared<EchoIcmpOutput>(*m_io, remote);
    };
    const auto answered = [this](uint16_t identifier, uint16_t sequence) {
        m_out.clear();
        feed(echoRequest(ipv4("10.10.10.2"), ipv4("192.0.2.1"), identifier, sequence));
        m_io->poll();
        return m_out.size() == 1 && m_out.front()[20] == 0 && m_out.front()[24] == identifier >> 8 &&
               m_out.front()[27] == sequence;
    };
    EXPECT_TRUE(answered(0x0A0A, 1));
    EXPECT_TRUE(answered(0x0B0B, 1));  // a second exchange, whose block is listed before the first's
    EXPECT_FALSE(answered(0x0A0A, 2)); // the first exchange's output breaks
    EXPECT_EQ(m_hub->flows().size(), 2U);
    EXPECT_TRUE(answered(0x0A0A, 3));
    EXPECT_EQ(m_hub->flows().size(), 3U);
    EXPECT_TRUE(answered(0x0B0B, 2));
    EXPECT_EQ(m_hub->flows().size(), 3U);
}

TEST_F(LwipManagerTest, PacketsBeforeInitialOrAfterDeinitialNeverReachTheStack)
{
    m_manager->deinitial();
    feed(udpPacket(ipv4("10.10.10.2"), 5000, ipv4("192.0.2.1"), 9000, "x"));
    EXPECT_TRUE(m_hub->flows().empty());
    m_manager->setIntermediary(m_hub); // deinitial let go of the hub
    m_manager->initial();
    feed(udpPacket(ipv4("10.10.10.2"), 5000, ipv4("192.0.2.1"), 9000, "x"));
    EXPECT_EQ(m_hub->flows().size(), 1U);
}

// A second initial must not initialise the stack again under the live flows; deinitial leaves
// no listener, flow block or interface behind.
TEST_F(LwipManagerTest, SecondInitialChangesNothingAndDeinitialLeavesTheStackEmpty)
{
    m_hub->policy = StandInHub::Policy::kSink;
    feed(udpPacket(ipv4("10.10.10.2"), 5000, ipv4("192.0.2.1"), 9000, "x"));
    ASSERT_EQ(m_manager->sessionCount(), 1U);
    m_manager->initial();
    EXPECT_EQ(m_manager->sessionCount(), 1U);
    feed(udpPacket(ipv4("10.10.10.2"), 5000, ipv4("192.0.2.1"), 9000, "y"));
    EXPECT_EQ(m_hub->flows().size(), 1U); // still the flow's own block
    m_manager->deinitial();
    EXPECT_EQ(m_manager->sessionCount(), 0U);
    EXPECT_EQ(udp_pcbs, nullptr);
    EXPECT_EQ(raw_pcbs, nullptr);
    EXPECT_EQ(tcp_listen_pcbs, nullptr);
    EXPECT_EQ(netif_default, nullptr);
    m_manager->setIntermediary(m_hub);
    m_manager->initial();
}

// Takes at most 100 bytes a call and confirms them on a later turn, as a socket does; notes how
// much it had taken when the client's end reached it.
class TrickleOutput : public StandInOutput, public std::enable_shared_from_this<TrickleOutput> {
public:
    TrickleOutput(boost::asio::io_context& io, const EndPointAdapter& remote) : StandInOutput(remote), m_io(io) {}
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        const size_t n = std::min<size_t>(buffer->size(), 100);
        taken.insert(taken.end(), buffer->data(), buffer->data() + n);
        auto self = shared_from_this();
        boost::asio::post(m_io, [self, buffer, n] {
            if (auto s = self->session()) {
                s->onOutputSent(n, buffer);
            }
        });
        return n;
    }
    void finishUpload() override
    {
        takenAtEnd = taken.size();
        ++ends;
    }

    std::vector<uint8_t> taken;
    size_t takenAtEnd = 0;
    int ends = 0;

private:
    boost::asio::io_context& m_io;
};

// A client's FIN that comes while part of its last segment still waits for the output ends the
// upload only behind those bytes (a FIN passed on first would cut them off upstream).
TEST_F(LwipManagerTest, AClientsEndFollowsTheBytesTheOutputHasNotTakenYet)
{
    std::shared_ptr<TrickleOutput> output;
    m_hub->makeOutput = [&](EndPointAdapter& remote) {
        output = std::make_shared<TrickleOutput>(*m_io, remote);
        return output;
    };
    const uint32_t client = ipv4("10.10.10.2");
    const uint32_t server = ipv4("198.51.100.10");
    uint32_t seq = 0;
    ASSERT_TRUE(connect(client, 4000, server, seq));
    std::vector<uint8_t> request(300);
    for (size_t i = 0; i < request.size(); ++i) {
        request[i] = static_cast<uint8_t>(i * 7);
    }
    feed(tcpSegment(client, 4000, server, 80, 1001, seq + 1, kAck | kPsh, request.data(), request.size()));
    feed(tcpSegment(client, 4000, server, 80, 1301, seq + 1, kAck | kFin));
    ASSERT_TRUE(output);
    for (int turn = 0; turn < 100 && output->ends == 0; ++turn) {
        m_io->restart();
        m_io->run_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(output->ends, 1);
    EXPECT_EQ(output->taken, request);
    EXPECT_EQ(output->takenAtEnd, request.size());
}

// Keeps every buffer it is given, as a socket's queued writes do, and notes where the bytes it
// took lie; refuses every fifth offer (and says on a later turn that it is ready again) and takes
// half of every third, confirming what it took.
class HoldingOutput : public StandInOutput, public std::enable_shared_from_this<HoldingOutput> {
public:
    HoldingOutput(boost::asio::io_context& io, const EndPointAdapter& remote) : StandInOutput(remote), m_io(io) {}
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        ++m_offers;
        if (m_offers % 5 == 0) {
            auto self = shared_from_this();
            boost::asio::post(m_io, [self, buffer] {
                if (auto s = self->session()) {
                    s->onOutputSent(0, buffer);
                }
            });
            return 0;
        }
        const size_t n = m_offers % 3 == 0 ? (buffer->size() + 1) / 2 : buffer->size();
        held.push_back(buffer);
        pieces.emplace_back(buffer->data(), n);
        if (auto s = session()) {
            s->onOutputSent(n, buffer);
        }
        return n;
    }
    // The bytes taken, read now from the buffers still held.
    std::vector<uint8_t> stream() const
    {
        std::vector<uint8_t> bytes;
        for (const auto& [data, size] : pieces) {
            bytes.insert(bytes.end(), data, data + size);
        }
        return bytes;
    }

    std::vector<BufferPtr> held;
    std::vector<std::pair<const uint8_t*, size_t>> pieces;

private:
    boost::asio::io_context& m_io;
    size_t m_offers = 0;
};

// The gateway hands a segment's bytes on without copying them where it can: an output that keeps
// them must still read every byte in order after later packets came in (the tun input reusing its
// buffer, the gateway its own), whether a segment was refused, taken in part, or arrived ahead of
// its turn and was joined to the one before.
TEST_F(LwipManagerTest, BytesAnOutputKeepsStayItsOwnWhileLaterSegmentsArrive)
{
    std::shared_ptr<HoldingOutput> output;
    m_hub->makeOutput = [&](EndPointAdapter& remote) {
        output = std::make_shared<HoldingOutput>(*m_io, remote);
        return output;
    };
    const uint32_t client = ipv4("10.10.10.2");
    const uint32_t server = ipv4("198.51.100.10");
    uint32_t seq = 0;
    ASSERT_TRUE(connect(client, 4100, server, seq));

    constexpr size_t kSegments = 40;
    constexpr size_t kSize = 1000;
    std::vector<uint8_t> sent(kSegments * kSize);
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    // One tun buffer for every read, as the tun input may do.
    kvproxy::BufferPtr tunBuffer = copyToBuffer(sent.data(), 2048);
    auto segment = [&](size_t index) {
        const std::vector<uint8_t> packet =
            tcpSegment(client, 4100, server, 80, 1001 + static_cast<uint32_t>(index * kSize), seq + 1, kAck | kPsh,
                       sent.data() + index * kSize, kSize);
        tunBuffer->initHeadroom(0);
        std::memcpy(tunBuffer->data(), packet.data(), packet.size());
        tunBuffer->setSize(packet.size());
        m_manager->recvFromTun(tunBuffer);
    };
    for (size_t i = 0; i < kSegments; ++i) {
        if (i % 8 == 2 && i + 1 < kSegments) {
            segment(i + 1); // ahead of its turn: queued by the stack, then joined
            segment(i);
            ++i;
        } else {
            segment(i);
        }
    }
    ASSERT_TRUE(output);
    // The stack drops what comes while a refused segment waits in it; the client sends again from
    // the last acknowledgement, as TCP does. Parts left over wait in the gateway until the
    // output's confirmation.
    auto acknowledged = [&] {
        size_t bytes = 0;
        for (const std::vector<uint8_t>& packet : m_out) {
            if (packet.size() >= 40 && packet[9] == 6 && (packet[22] << 8 | packet[23]) == 4100) {
                const uint32_t ack =
                    static_cast<uint32_t>(packet[28] << 24 | packet[29] << 16 | packet[30] << 8 | packet[31]);
                bytes = std::max<size_t>(bytes, ack - 1001);
            }
        }
        return bytes;
    };
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         output->stream().size() < sent.size() && std::chrono::steady_clock::now() < end;) {
        m_io->restart();
        m_io->run_for(std::chrono::milliseconds(5));
        for (size_t i = acknowledged() / kSize; i < kSegments; ++i) {
            segment(i);
        }
    }
    EXPECT_EQ(output->stream(), sent);
}

// An output whose far side is not ready at first (a relay tunnel waiting for its reply): it
// refuses everything until ready(), which tells the session, as the tunnels do.
class LateOutput : public StandInOutput {
public:
    using StandInOutput::StandInOutput;
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        if (!m_ready) {
            ++refusals;
            return 0;
        }
        taken.insert(taken.end(), buffer->data(), buffer->data() + buffer->size());
        if (auto s = session()) {
            s->onOutputSent(buffer->size(), buffer);
        }
        return buffer->size();
    }
    void ready()
    {
        m_ready = true;
        if (auto s = session()) {
            s->startInputRead();
        }
    }
    std::vector<uint8_t> taken;
    int refusals = 0;

private:
    bool m_ready = false;
};

// Bytes a client sent before its flow's tunnel was ready go out as soon as the tunnel is, not
// at the stack's next timer.
TEST_F(LwipManagerTest, BytesRefusedBeforeTheTunnelWasReadyGoOutWhenItIs)
{
    std::shared_ptr<LateOutput> output;
    m_hub->makeOutput = [&](EndPointAdapter& remote) {
        output = std::make_shared<LateOutput>(remote);
        return output;
    };
    const uint32_t client = ipv4("10.10.10.2");
    const uint32_t server = ipv4("198.51.100.10");
    uint32_t seq = 0;
    ASSERT_TRUE(connect(client, 4200, server, seq));
    const std::string first = "\x01first bytes of a game protocol";
    feed(tcpSegment(client, 4200, server, 80, 1001, seq + 1, kAck | kPsh,
                    reinterpret_cast<const uint8_t*>(first.data()), first.size()));
    m_io->poll();
    ASSERT_TRUE(output);
    ASSERT_GT(output->refusals, 0) << "the output was offered nothing while it was not ready";
    EXPECT_TRUE(output->taken.empty());

    const uint64_t stackCycles = m_manager->timerCycles();
    output->ready();
    m_io->poll();
    ASSERT_EQ(m_manager->timerCycles(), stackCycles) << "the stack's timer ran: this run cannot tell";
    EXPECT_EQ(std::string(output->taken.begin(), output->taken.end()), first);
}

// With many flows the sweep still passes the whole table within ten cycles, so expired
// sessions are closed and erased in a bounded time (a fixed 100 a cycle would take 30 per pass).
TEST_F(LwipManagerTest, SweepKeepsUpWithThousandsOfExpiredSessions)
{
    m_hub->policy = StandInHub::Policy::kSink;
    constexpr int kFlows = 3000;
    for (int i = 0; i < kFlows; ++i) {
        feed(udpPacket(ipv4("10.10.10.2"), static_cast<uint16_t>(10000 + i), ipv4("192.0.2.1"), 9000, "x"));
    }
    ASSERT_EQ(m_manager->sessionCount(), static_cast<size_t>(kFlows));
    for (int second = 0; second < 1000; ++second) {
        kvproxy::advanceSessionClock(); // every flow idle far beyond its time
    }
    int cycles = 0;
    while (m_manager->sessionCount() > 0 && cycles < 200) {
        m_manager->housekeepingCycle();
        ++cycles;
    }
    EXPECT_EQ(m_manager->sessionCount(), 0U);
    EXPECT_LE(cycles, 2 * static_cast<int>(kvproxy::LwipManager::kSweepPassCycles) + 2);
    EXPECT_EQ(udp_pcbs->next, nullptr); // only the listener is left
}

TEST_F(LwipManagerTest, ReassemblyAndNeighbourTimersRunOnceASecond)
{
    const uint64_t before = m_manager->reassemblyRuns();
    for (int second = 0; second < 3; ++second) {
        for (int quarter = 0; quarter < 4; ++quarter) {
            m_manager->stackTimerCycle();
        }
        m_manager->housekeepingCycle();
    }
    EXPECT_EQ(m_manager->reassemblyRuns() - before, 3U);
}

struct ShareCase {
    const char* name;
    const char* configured;
    const char* source;
    bool shareDevice;
};

class ShareDevice : public LwipManagerTest, public ::testing::WithParamInterface<ShareCase> {};

// An address that cannot be read matches no device (it used to match every one).
TEST_P(ShareDevice, IsRecognisedOnlyByItsAddress)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_shareClientIp = GetParam().configured;
    EXPECT_EQ(m_manager->isShareDevice(ipv4(GetParam().source)), GetParam().shareDevice);
    EXPECT_EQ(m_manager->hasDeviceIdleTimer(), GetParam().shareDevice);
}

INSTANTIATE_TEST_SUITE_P(Gateway, ShareDevice,
                         ::testing::Values(ShareCase{"none", "", "10.6.0.2", false},
                                           ShareCase{"unreadable", "10.6.0.x", "10.6.0.2", false},
                                           ShareCase{"other", "10.6.0.2", "10.6.0.3", false},
                                           ShareCase{"same", "10.6.0.2", "10.6.0.2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// In share mode another device's DNS query goes "local" and is not looked at; the share
// device's queries name its type once.
TEST_F(LwipManagerTest, ShareModeSendsOtherDevicesLocal)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_shareClientIp = "10.6.0.2";
    m_manager->setMacShareMode(true);
    m_hub->policy = StandInHub::Policy::kSink;
    feed(udpPacket(ipv4("10.6.0.9"), 5000, ipv4("192.0.2.1"), 9000, "x"));
    ASSERT_EQ(m_hub->flows().size(), 1U);
    EXPECT_EQ(m_hub->flows().back(), "192.0.2.1:9000/17/local");
    m_manager->setDeviceTypeRules({{"console-a.test", "switch"}, {"handheld.test", "steamdeck"}});
    m_manager->detectShareDeviceType("cdn.handheld.test.console-a.test");
    EXPECT_EQ(m_manager->deviceType(), "switch");
    m_manager->detectShareDeviceType("handheld.test");
    EXPECT_EQ(m_manager->deviceType(), "switch");
}

struct TcpIntakeCase {
    const char* name;
    bool shareMode;
    const char* source;
    const char* divert;
    bool nagle;
};

class TcpIntake : public LwipManagerTest, public ::testing::WithParamInterface<TcpIntakeCase> {};

// In share mode another device's TCP connection goes "local" at once; the share device's, and any
// outside share mode, is decided as usual. A connection that goes straight out keeps Nagle's
// algorithm, one through the relay has it off; both have keep-alive on.
TEST_P(TcpIntake, ShareModeAndNagleFollowWhereTheConnectionGoes)
{
    const TcpIntakeCase& c = GetParam();
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_shareClientIp = "10.6.0.2";
    m_manager->setMacShareMode(c.shareMode);
    m_hub->policy = StandInHub::Policy::kSink;
    uint32_t seq = 0;
    ASSERT_TRUE(connect(ipv4(c.source), 4200, ipv4("198.51.100.10"), seq));
    ASSERT_EQ(m_hub->flows().size(), 1U);
    EXPECT_EQ(m_hub->flows().back(), std::string("198.51.100.10:80/6/") + c.divert);
    struct tcp_pcb* pcb = tcp_active_pcbs;
    while (pcb != nullptr && pcb->remote_port != 4200) {
        pcb = pcb->next;
    }
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ((pcb->flags & TF_NODELAY) == 0, c.nagle);
    EXPECT_NE(pcb->so_options & SOF_KEEPALIVE, 0);
}

INSTANTIATE_TEST_SUITE_P(Gateway, TcpIntake,
                         ::testing::Values(TcpIntakeCase{"otherDeviceInShareMode", true, "10.6.0.9", "local", true},
                                           TcpIntakeCase{"shareDevice", true, "10.6.0.2", "tunnel", false},
                                           TcpIntakeCase{"noShareMode", false, "10.6.0.9", "tunnel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a table set by hand the gateway uses the configuration's: a share device that asks
// for a name of its console's online service is reported as that kind of device.
TEST_F(LwipManagerTest, ShareDeviceKindComesFromTheConfiguredDomains)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_shareClientIp = "10.6.0.2";
    m_manager->setMacShareMode(true);
    m_hub->policy = StandInHub::Policy::kSink;
    // An A question for store.playstation.net.
    std::string query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    for (const char* label : {"store", "playstation", "net"}) {
        query += static_cast<char>(std::strlen(label));
        query += label;
    }
    query += std::string("\x00\x00\x01\x00\x01", 5);
    feed(udpPacket(ipv4("10.6.0.2"), 5000, ipv4("192.0.2.53"), 53, query));
    EXPECT_EQ(m_manager->deviceType(), "playstation");
}

TEST_F(LwipManagerTest, TruncatedPacketsGetAnEmptyDecision)
{
    std::vector<uint8_t> packet = udpPacket(ipv4("10.10.10.2"), 5000, ipv4("192.0.2.1"), 53, "query");
    packet[0] = 0x4F; // header length beyond the bytes
    EXPECT_EQ(m_manager->checkDataHost(packet.data(), static_cast<uint32_t>(packet.size())), "");
    EXPECT_EQ(m_manager->checkDataHost(packet.data(), 10), "");
}

} // namespace
} // namespace kvtest
