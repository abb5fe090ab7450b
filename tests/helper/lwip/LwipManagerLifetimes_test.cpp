// What the gateway keeps must go when its reason goes: a connection waiting for its host name
// that the client ends, host addresses learnt through the relay once their time is up, and the
// share device's idle timer once its presence expired. And a DNS query the stack reassembled
// from IP fragments (a chain of buffers) is read whole by the DNS check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "GatewayCases.h"
#include "GatewayPackets.h"
#include "GatewayStandIns.h"
#include "common/ClientConfigure.h"
#include "lwip/LwipManager.h"
#include "lwip/StackPort.h"
#include "lwip/tcp_priv.h"
#include "session/QuestionWait.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

constexpr char kClient[] = "10.10.10.2";
constexpr char kWeb[] = "198.51.100.10";
constexpr char kAnswer[] = "192.0.2.77";

// A DNS query for `name` (A, IN) with the recursion-desired flag.
std::vector<uint8_t> dnsQuery(const std::string& name, uint16_t id)
{
    std::vector<uint8_t> query = {
        static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    size_t start = 0;
    while (start <= name.size()) {
        const size_t dot = std::min(name.find('.', start), name.size());
        query.push_back(static_cast<uint8_t>(dot - start));
        query.insert(query.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                     name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    query.insert(query.end(), {0, 0, 1, 0, 1});
    return query;
}

// A resolver that answers every query with one A record for kAnswer, on the next turn.
class AnsweringDnsOutput : public StandInOutput, public std::enable_shared_from_this<AnsweringDnsOutput> {
public:
    AnsweringDnsOutput(boost::asio::io_context& io, const EndPointAdapter& remote) : StandInOutput(remote), m_io(io) {}
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        std::vector<uint8_t> answer(buffer->data(), buffer->data() + buffer->size());
        answer[2] = 0x81;
        answer[3] = 0x80;
        answer[7] = 1; // one answer
        const uint32_t address = ipv4(kAnswer);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
        answer.insert(answer.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
        answer.insert(answer.end(), bytes, bytes + 4);
        auto self = shared_from_this();
        BufferPtr reply = copyToBuffer(answer.data(), answer.size());
        boost::asio::post(m_io, [self, reply] {
            if (auto s = self->session()) {
                s->sendToInput(reply, self->m_source, std::string());
            }
        });
        return buffer->size();
    }

private:
    boost::asio::io_context& m_io;
};

class GatewayLifetimes : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvproxy::wireStackPort();
        m_hub = std::make_shared<StandInHub>(*m_io);
        m_hub->writePacket = [this](const uint8_t* data, size_t size) { m_out.emplace_back(data, data + size); };
        m_hub->policy = StandInHub::Policy::kSink;
        m_manager = std::make_shared<kvproxy::LwipManager>(m_io, 0);
        m_manager->setIntermediary(m_hub);
        m_manager->initial();
    }
    void TearDown() override
    {
        if (m_manager) {
            m_manager->deinitial();
            pump(); // the handlers deinitial cancelled let go of what they hold
        }
        m_config->m_enableProxyModeDNS = false;
        m_config->m_shareClientIp.clear();
    }

    void feed(const std::vector<uint8_t>& packet)
    {
        kvproxy::BufferPtr buffer = copyToBuffer(packet.data(), packet.size());
        m_manager->recvFromTun(buffer);
        pump();
    }
    void pump()
    {
        for (int turn = 0; turn < 10; ++turn) {
            m_io->restart();
            m_io->poll();
        }
    }
    // The sequence number of the last segment the stack sent with all of `flags`; 0 when none.
    uint32_t lastSeqWith(uint8_t wanted)
    {
        for (auto it = m_out.rbegin(); it != m_out.rend(); ++it) {
            uint32_t seq = 0;
            uint8_t flags = 0;
            uint16_t port = 0;
            if (readTcp(*it, seq, flags, port) && (flags & wanted) == wanted) {
                return seq;
            }
        }
        return 0;
    }
    // Opens a connection from `port` to kWeb:80; returns the gateway's next sequence number.
    uint32_t connect(uint16_t port)
    {
        m_out.clear();
        feed(tcpSegment(ipv4(kClient), port, ipv4(kWeb), 80, 1000, 0, kSyn));
        const uint32_t seq = lastSeqWith(kSyn | kAck) + 1;
        feed(tcpSegment(ipv4(kClient), port, ipv4(kWeb), 80, 1001, seq, kAck));
        return seq;
    }
    void send(uint16_t port, uint32_t ack, const std::string& bytes)
    {
        feed(tcpSegment(ipv4(kClient), port, ipv4(kWeb), 80, 1001, ack, kAck | kPsh,
                        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    size_t flowsTo(const std::string& prefix) const
    {
        size_t count = 0;
        for (const std::string& flow : m_hub->flows()) {
            count += flow.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    kvproxy::ClientConfigure* m_config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<StandInHub> m_hub;
    std::shared_ptr<kvproxy::LwipManager> m_manager;
    std::vector<std::vector<uint8_t>> m_out;
};

// TCP control blocks the stack still holds (connections and TIME_WAIT; listeners apart).
size_t liveTcpPcbs()
{
    size_t count = 0;
    for (struct tcp_pcb* list : {tcp_active_pcbs, tcp_tw_pcbs}) {
        for (struct tcp_pcb* pcb = list; pcb != nullptr; pcb = pcb->next) {
            ++count;
        }
    }
    return count;
}

struct WaitingEndCase {
    const char* name;
    const char* firstBytes; // sent before the end: not enough to name the host
    bool reset;             // else FIN, and the client acknowledges the gateway's FIN
};

class WaitingConnectionEnds : public GatewayLifetimes, public ::testing::WithParamInterface<WaitingEndCase> {};

// Name-based mode: a connection waits for the host its first bytes name. A client that leaves
// before that takes the gateway's entry and the stack's control block with it at once, without
// waiting for housekeeping (a leak per abandoned connection otherwise).
TEST_P(WaitingConnectionEnds, FreesItsEntryAndControlBlock)
{
    m_config->m_enableProxyModeDNS = true;
    const uint16_t port = 4100;
    const uint32_t ack = connect(port);
    ASSERT_EQ(m_manager->pendingTcpCount(), 1U);
    ASSERT_EQ(liveTcpPcbs(), 1U);
    const std::string first = GetParam().firstBytes;
    if (!first.empty()) {
        send(port, ack, first);
    }
    const uint32_t seq = 1001 + static_cast<uint32_t>(first.size());
    if (GetParam().reset) {
        feed(tcpSegment(ipv4(kClient), port, ipv4(kWeb), 80, seq, ack, kRst | kAck));
    } else {
        m_out.clear();
        feed(tcpSegment(ipv4(kClient), port, ipv4(kWeb), 80, seq, ack, kFin | kAck));
        // The gateway ends its side with a FIN, or with a RST when bytes it took were never
        // confirmed as read (RFC 1122 4.2.2.13: the client must learn they were lost).
        const uint32_t fin = lastSeqWith(kFin);
        if (fin != 0) {
            feed(tcpSegment(ipv4(kClient), port, ipv4(kWeb), 80, seq + 1, fin + 1, kAck));
        } else {
            EXPECT_FALSE(first.empty()) << "nothing was held, yet no FIN";
            EXPECT_NE(lastSeqWith(kRst), 0U) << "the gateway did not end its side";
        }
    }
    EXPECT_EQ(m_manager->pendingTcpCount(), 0U);
    EXPECT_EQ(liveTcpPcbs(), 0U);
    EXPECT_TRUE(m_hub->flows().empty());
}

INSTANTIATE_TEST_SUITE_P(Gateway, WaitingConnectionEnds,
                         ::testing::Values(WaitingEndCase{"finAtOnce", "", false},
                                           WaitingEndCase{"finAfterHalfARequest", "GET / HTTP/1.1\r\nHo", false},
                                           WaitingEndCase{"reset", "", true},
                                           WaitingEndCase{"resetAfterHalfARequest", "GET / HT", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name the policy sends through the relay is resolved there once; the answer is reused for
// later connections to the name until its time is up, then resolved anew (the name may move).
TEST_F(GatewayLifetimes, HostAddressesLearntThroughTheRelayExpire)
{
    m_config->m_enableProxyModeDNS = true;
    m_manager->setDomainCallbacks({}, [](const std::string&, bool, bool&) { return std::string("tunnel"); });
    m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
        if (remote.transportProtocol() == 17 && remote.port() == 53) {
            return std::make_shared<AnsweringDnsOutput>(*m_io, remote);
        }
        return std::make_shared<SinkOutput>(remote, SIZE_MAX);
    };
    const std::string request = "GET / HTTP/1.1\r\nHost: moving.example.test\r\n\r\n";
    uint16_t port = 4200;
    auto visit = [&] {
        send(port, connect(port), request);
        ++port;
    };
    const std::string resolver = "8.8.8.8:53/17/";
    const std::string retargeted = std::string(kAnswer) + ":80/6/";

    visit();
    EXPECT_EQ(flowsTo(resolver), 1U);
    EXPECT_EQ(flowsTo(retargeted), 1U);
    // Known and fresh: no second query, same target.
    visit();
    EXPECT_EQ(flowsTo(resolver), 1U);
    EXPECT_EQ(flowsTo(retargeted), 2U);
    // One cycle short of the time to live: still known.
    for (uint64_t cycle = 0; cycle + 1 < kvproxy::LwipManager::kHostAddressTtl; ++cycle) {
        m_manager->housekeepingCycle();
    }
    visit();
    EXPECT_EQ(flowsTo(resolver), 1U);
    for (uint64_t cycle = 0; cycle < kvproxy::LwipManager::kHostAddressTtl; ++cycle) {
        m_manager->housekeepingCycle();
    }
    visit();
    EXPECT_EQ(flowsTo(resolver), 2U);
    EXPECT_EQ(flowsTo(retargeted), 4U);
}

struct UnaskableCase {
    const char* name;
    std::string host;
};

class UnaskableHost : public GatewayLifetimes, public ::testing::WithParamInterface<UnaskableCase> {};

// A Host no DNS question can carry (a label over 63 bytes, a name over 255) cannot be resolved
// through the relay: no question is sent (it would be an empty datagram, never answered) and the
// connection goes on at once to the address the client connected to.
TEST_P(UnaskableHost, GoesOnToTheAddressItWasConnectedTo)
{
    m_config->m_enableProxyModeDNS = true;
    m_manager->setDomainCallbacks({}, [](const std::string&, bool, bool&) { return std::string("tunnel"); });
    const uint16_t port = 4300;
    send(port, connect(port), "GET / HTTP/1.1\r\nHost: " + GetParam().host + "\r\n\r\n");
    EXPECT_EQ(flowsTo("8.8.8.8:53/"), 0U) << ::testing::PrintToString(m_hub->flows());
    EXPECT_EQ(flowsTo(std::string(kWeb) + ":80/6/"), 1U) << ::testing::PrintToString(m_hub->flows());
    EXPECT_EQ(m_manager->pendingTcpCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Gateway, UnaskableHost,
                         ::testing::Values(UnaskableCase{"labelOver63", std::string(64, 'a') + ".example.test"},
                                           UnaskableCase{"nameOver255",
                                                         std::string(60, 'b') + "." + std::string(60, 'c') + "." +
                                                             std::string(60, 'd') + "." + std::string(60, 'e') + "." +
                                                             std::string(60, 'f') + ".test"}),
                         [](const auto& info) { return std::string(info.param.name); });

class UnansweredHost : public GatewayLifetimes, public ::testing::WithParamInterface<UnansweredCase> {};

// A name the policy sends through the relay whose question gets no answer in time (ten seconds of
// session clock), or whose question's tunnel fails, does not hold the connection: it goes on to
// the address the client connected to, as after an answer that is no DNS.
TEST_P(UnansweredHost, GoesOnToTheAddressItWasConnectedTo)
{
    const UnansweredCase& row = GetParam();
    LogCapture log;
    m_config->m_enableProxyModeDNS = true;
    m_manager->setDomainCallbacks({}, [](const std::string&, bool, bool&) { return std::string("tunnel"); });
    std::shared_ptr<BreakingOutput> broken;
    m_hub->makeOutput = unansweredQuestions(*m_io, row.breaks, broken, [](EndPointAdapter& remote) {
        return std::make_shared<SinkOutput>(remote, SIZE_MAX);
    });
    const uint16_t port = row.breaks ? 4401 : 4400; // a port of its own: the stack outlives the manager
    send(port, connect(port), "GET / HTTP/1.1\r\nHost: silent.example.test\r\n\r\n");
    ASSERT_EQ(flowsTo("8.8.8.8:53/17/"), 1U) << ::testing::PrintToString(m_hub->flows());
    EXPECT_EQ(flowsTo(std::string(kWeb) + ":80/6/"), 0U);
    for (uint64_t cycle = 0; cycle < row.seconds; ++cycle) {
        m_manager->housekeepingCycle();
    }
    pump();
    EXPECT_EQ(flowsTo(std::string(kWeb) + ":80/6/"), 1U) << ::testing::PrintToString(m_hub->flows());
    EXPECT_EQ(log.count(std::string("no answer came to the dns question for silent.example.test: ") + row.why), 1U)
        << log.text();
}

INSTANTIATE_TEST_SUITE_P(Gateway, UnansweredHost, unansweredCases(),
                         [](const auto& info) { return std::string(info.param.name); });

// The share device's presence ends after 600 s of silence, and its idle timer with it: a device
// that comes and goes does not leave a timer running per visit, and the manager can go while
// none holds it.
TEST_F(GatewayLifetimes, AnExpiredPresenceHaltsItsIdleTimer)
{
    m_config->m_shareClientIp = "10.6.0.2";
    m_manager->setDeviceTypeRules({{"console-a.test", "switch"}});
    using std::chrono::seconds;
    for (int visit = 0; visit < 3; ++visit) {
        ASSERT_TRUE(m_manager->isShareDevice(ipv4("10.6.0.2")));
        m_manager->detectShareDeviceType("cdn.console-a.test");
        const int64_t seen =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        EXPECT_TRUE(m_manager->hasDeviceIdleTimer());
        m_manager->checkShareDeviceIdleAt(seen + std::chrono::nanoseconds(seconds(599)).count());
        EXPECT_TRUE(m_manager->hasDeviceIdleTimer()) << "visit " << visit;
        EXPECT_EQ(m_manager->deviceType(), "switch");
        m_manager->checkShareDeviceIdleAt(seen + std::chrono::nanoseconds(seconds(601)).count());
        EXPECT_FALSE(m_manager->hasDeviceIdleTimer()) << "visit " << visit;
        EXPECT_EQ(m_manager->deviceType(), "");
    }
    std::weak_ptr<kvproxy::LwipManager> weak = m_manager;
    m_manager->deinitial();
    m_manager.reset();
    pump();
    EXPECT_TRUE(weak.expired());
}

// Two IP fragments of one DNS query whose name starts in the first and ends in the second: the
// stack hands the reassembled datagram over as a chain of buffers, and the DNS check must read
// the name whole (from the first buffer alone the query is unreadable and would go "local").
TEST_F(GatewayLifetimes, TheDnsCheckReadsAQueryReassembledFromFragments)
{
    std::vector<std::string> asked;
    m_manager->setDomainCallbacks({}, [&asked](const std::string& domain, bool isRequest, bool&) {
        if (isRequest) {
            asked.push_back(domain);
        }
        return std::string("block");
    });
    const std::string name = "chained.fragments.example.test";
    const std::vector<uint8_t> query = dnsQuery(name, 0x5151);
    const std::vector<uint8_t> whole =
        udpPacket(ipv4(kClient), 5353, ipv4("198.51.100.53"), 53, std::string(query.begin(), query.end()));
    constexpr size_t kFirstPart = 24; // UDP header, DNS header and four bytes of the name
    auto fragment = [&](size_t from, size_t to, bool more) {
        std::vector<uint8_t> packet(20 + to - from);
        std::memcpy(packet.data(), whole.data(), 20);
        std::memcpy(packet.data() + 20, whole.data() + 20 + from, to - from);
        const size_t offset = from / 8;
        packet[2] = static_cast<uint8_t>(packet.size() >> 8);
        packet[3] = static_cast<uint8_t>(packet.size() & 0xFF);
        packet[4] = 0x51;
        packet[5] = 0x51;
        packet[6] = static_cast<uint8_t>((more ? 0x20 : 0) | (offset >> 8));
        packet[7] = static_cast<uint8_t>(offset & 0xFF);
        packet[10] = packet[11] = 0;
        const uint16_t sum = static_cast<uint16_t>(~onesSum(packet.data(), 20));
        packet[10] = static_cast<uint8_t>(sum >> 8);
        packet[11] = static_cast<uint8_t>(sum & 0xFF);
        return packet;
    };
    feed(fragment(0, kFirstPart, true));
    EXPECT_TRUE(asked.empty());
    feed(fragment(kFirstPart, whole.size() - 20, false));
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked.front(), name);
    EXPECT_TRUE(m_hub->flows().empty()); // "block": no flow was made
}

} // namespace
} // namespace kvtest
