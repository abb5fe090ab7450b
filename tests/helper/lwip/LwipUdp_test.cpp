// The gateway's UDP flow on the stack: endpoints handed to the session, DNS divert types, replies
// from the original destination, and the queue of uploads the output has not taken.
#include "lwip/LwipUdp.h"

#include <gtest/gtest.h>

#include <deque>

#include "LwipTestNetif.h"
#include "client/BufferManager.h"
#include "support/LogCapture.h"

namespace {

using kvproxy::BufferPtr;
using kvproxy::EndPointAdapter;
using kvtest::Bytes;

// The session side as the flow sees it: records what reaches the output, which takes what the
// test scripts (everything by default), and hands inspected datagrams back to the input.
class RecordingSession : public kvproxy::Session {
public:
    // Each call uses up one scripted count, and an empty script takes the whole datagram. A count
    // of 0 is a refusal and leaves no record; a positive count records the full text even when it
    // is smaller than the datagram, so the tests see what was offered, not how much was taken.
    size_t sendToOutput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override
    {
        // As the relay tunnels do, an empty datagram that is taken counts 1.
        size_t take = buffer->empty() ? 1 : buffer->size();
        if (!m_script.empty()) {
            take = m_script.front();
            m_script.pop_front();
        }
        if (take > 0) {
            m_output.push_back(std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size()));
            m_endpoints.push_back(endpoint);
        }
        return take;
    }
    // Closes the loop within the same call: a packet given to input() reaches the flow, comes
    // here, goes back through uploadUdp and ends in sendToOutput. A test can therefore check the
    // output as soon as input() returns.
    void inspectUdpUpload(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override
    {
        m_inspected.push_back(endpoint);
        if (m_input != nullptr) {
            m_input->uploadUdp(buffer, endpoint);
        }
    }
    // Not owned: the test keeps the flow alive for as long as datagrams may arrive here.
    kvproxy::InputTransportBase* m_input = nullptr;
    std::deque<size_t> m_script;
    std::vector<std::string> m_output;
    std::vector<std::shared_ptr<EndPointAdapter>> m_endpoints;
    std::vector<std::shared_ptr<EndPointAdapter>> m_inspected;
};

std::string endpointText(const std::shared_ptr<EndPointAdapter>& e)
{
    // ip4addr_ntoa returns a static buffer that its next call overwrites, so the text is copied
    // into a string at once.
    ip4_addr_t a{lwip_htonl(e->ipv4HostOrder())};
    return std::string(ip4addr_ntoa(&a)) + ":" + std::to_string(e->port());
}

BufferPtr bufferOf(const std::string& text)
{
    BufferPtr b =
        kvproxy::Singleton<kvproxy::BufferManager>::instance()->allocateSized(static_cast<uint32_t>(text.size()));
    b->append(text.data(), text.size());
    return b;
}

class LwipUdpTest : public kvtest::LwipTestNetif {
protected:
    void TearDown() override
    {
        // The flow goes first, while the interface its PCB is bound to is still registered; the
        // base class removes that interface last.
        m_flow.reset();
        m_session.reset();
        LwipTestNetif::TearDown();
    }
    // A flow as the gateway's manager makes it (mode 1 for an open NAT port).
    void makeFlow(u8_t mode, const char* server, u16_t serverPort, kvproxy::LwipUdp::DnsHook hook = {})
    {
        struct udp_pcb* pcb = udp_new();
        ASSERT_EQ(udp_bind_netif_mode(pcb, &m_netif, mode), ERR_OK);
        // Set before udp_bind, which looks at the option when it checks whether another PCB
        // already has the address and port.
        ip_set_option(pcb, SOF_REUSEADDR);
        ip_addr_t s = kvtest::ipAddr(server);
        ip_addr_t c = kvtest::ipAddr("10.10.10.5");
        ASSERT_EQ(udp_bind(pcb, &s, serverPort), ERR_OK);
        ASSERT_EQ(udp_connect(pcb, &c, 4000), ERR_OK);
        m_flow = std::make_shared<kvproxy::LwipUdp>(pcb, "tunnel", std::move(hook));
        m_session = std::make_shared<RecordingSession>();
        m_session->m_input = m_flow.get();
        // The flow does not keep the session alive; m_session is the owner, which the test without
        // a session relies on.
        m_flow->setSession(m_session);
    }
    std::shared_ptr<kvproxy::LwipUdp> m_flow;
    std::shared_ptr<RecordingSession> m_session;
};

TEST_F(LwipUdpTest, PlainFlowHandsTheOriginalDestinationToTheSession)
{
    makeFlow(0, "198.51.100.7", 443);
    input(kvtest::udpPacket("10.10.10.5", 4000, "198.51.100.7", 443, {'a', 'b'}));
    ASSERT_EQ(m_session->m_inspected.size(), 1u);
    const auto& e = m_session->m_inspected[0];
    EXPECT_EQ(endpointText(e), "198.51.100.7:443");
    EXPECT_EQ(e->transportProtocol(), 17);
    EXPECT_EQ(e->divertType(), "tunnel");
    // The output has the datagram only because the session handed it back to the flow after
    // inspecting it.
    EXPECT_EQ(m_session->m_output, (std::vector<std::string>{"ab"}));
}

TEST_F(LwipUdpTest, HashedFlowSeesEveryServerAndAnswersFromEach)
{
    makeFlow(1, "192.0.2.53", 5000);
    input(kvtest::udpPacket("10.10.10.5", 4000, "192.0.2.53", 5000, {1}));
    // Another server and port than the PCB is bound to, yet in mode 1 the same flow receives it.
    input(kvtest::udpPacket("10.10.10.5", 4000, "198.51.100.1", 123, {2}));
    ASSERT_EQ(m_session->m_inspected.size(), 2u);
    EXPECT_EQ(endpointText(m_session->m_inspected[0]), "192.0.2.53:5000");
    EXPECT_EQ(endpointText(m_session->m_inspected[1]), "198.51.100.1:123");

    EXPECT_EQ(m_flow->sendMsg(bufferOf("reply"), m_session->m_inspected[1]), 5u);
    ASSERT_EQ(s_sent.size(), 1u);
    uint32_t src;
    std::memcpy(&src, &s_sent[0][12], 4);
    EXPECT_EQ(src, kvtest::ip4("198.51.100.1"));
    // The UDP header follows the 20-byte IP header, so bytes 20 and 21 are the source port, high
    // byte first.
    EXPECT_EQ((s_sent[0][20] << 8) | s_sent[0][21], 123);
    EXPECT_EQ(s_sent[0].size(), 20u + 8u + 5u);
}

TEST_F(LwipUdpTest, DnsQueryCarriesTheHooksDivertType)
{
    std::vector<size_t> hookCalls;
    // The hook's answer replaces the flow's own divert type, "tunnel", on the endpoint. It records
    // only lengths, so the query's content does not matter here.
    makeFlow(0, "192.0.2.53", 53, [&](const unsigned char*, size_t n) {
        hookCalls.push_back(n);
        return std::string("local");
    });
    input(kvtest::udpPacket("10.10.10.5", 4000, "192.0.2.53", 53, Bytes(29, 0)));
    ASSERT_EQ(m_session->m_inspected.size(), 1u);
    EXPECT_EQ(m_session->m_inspected[0]->divertType(), "local");
    // The answer passes the hook too, and leaves from port 53.
    EXPECT_EQ(m_flow->sendMsg(bufferOf("answer!"), m_session->m_inspected[0]), 7u);
    // One call per direction, in order: the 29-byte query, then the 7 bytes of "answer!".
    EXPECT_EQ(hookCalls, (std::vector<size_t>{29, 7}));
    ASSERT_EQ(s_sent.size(), 1u);
    EXPECT_EQ((s_sent[0][20] << 8) | s_sent[0][21], 53);
}

TEST_F(LwipUdpTest, SendAfterCloseIsRefused)
{
    kvtest::LogCapture log;
    makeFlow(0, "192.0.2.53", 7);
    const u32_t pcbs = udp_pcb_count();
    m_flow->close();
    EXPECT_EQ(udp_pcb_count(), pcbs - 1);
    // A second close must neither fail nor remove another PCB, so the count stays where the first
    // one left it.
    m_flow->close();
    EXPECT_EQ(udp_pcb_count(), pcbs - 1);
    auto endpoint = std::make_shared<EndPointAdapter>(0xC0000235, 7, 17, "tunnel", 0, 0);
    EXPECT_EQ(m_flow->sendMsg(bufferOf("x"), endpoint), 0u);
    EXPECT_TRUE(log.contains("send message lwip udp failed, lwip udp is close")) << log.text();
    // Closed: the datagram finds no PCB and reaches nobody.
    input(kvtest::udpPacket("10.10.10.5", 4000, "192.0.2.53", 7, {1}));
    EXPECT_TRUE(m_session->m_inspected.empty());
}

TEST_F(LwipUdpTest, UnacceptedUploadsAreSentInOrderLater)
{
    makeFlow(0, "192.0.2.53", 7);
    auto e = std::make_shared<EndPointAdapter>(0xC0000235, 7, 17, "tunnel", 0, 0);
    // One refusal for each upload below. After that the script is empty and the output takes
    // everything, so startRead can drain the queue.
    m_session->m_script = {0, 0};
    EXPECT_EQ(m_flow->uploadUdp(bufferOf("one"), e), 0u);
    EXPECT_EQ(m_flow->uploadUdp(bufferOf("two"), e), 0u);
    EXPECT_EQ(m_flow->pendingUploads(), 2u);
    m_flow->startRead(); // output ready again
    EXPECT_EQ(m_flow->pendingUploads(), 0u);
    EXPECT_EQ(m_session->m_output, (std::vector<std::string>{"one", "two"}));
    // With nothing queued ahead of it, the datagram goes out at once and its five bytes are
    // reported as taken.
    EXPECT_EQ(m_flow->uploadUdp(bufferOf("three"), e), 5u);
    EXPECT_EQ(m_session->m_output.back(), "three");
}

TEST_F(LwipUdpTest, PartlyTakenDatagramIsNotSentAgainAsARemainder)
{
    makeFlow(0, "192.0.2.53", 7);
    auto e = std::make_shared<EndPointAdapter>(0xC0000235, 7, 17, "tunnel", 0, 0);
    // The 0 refuses "first" and queues it. The second upload offers the queue from its head:
    // "first" meets the 2 and counts as done, then "second" finds the script empty and is taken
    // whole.
    m_session->m_script = {0, 2};
    m_flow->uploadUdp(bufferOf("first"), e);
    m_flow->uploadUdp(bufferOf("second"), e); // queue: first, second; the output takes 2 bytes of first
    EXPECT_EQ(m_flow->pendingUploads(), 0u) << "the output took 'first' (in part), then 'second'";
    EXPECT_EQ(m_session->m_output, (std::vector<std::string>{"first", "second"}))
        << "no 'rst' remainder is ever offered as a datagram of its own";
}

TEST_F(LwipUdpTest, PendingQueueIsBoundedDroppingTheOldest)
{
    makeFlow(0, "192.0.2.53", 7);
    auto e = std::make_shared<EndPointAdapter>(0xC0000235, 7, 17, "tunnel", 0, 0);
    const size_t n = kvproxy::PendingDatagrams::kCapacity + 10;
    // Enough refusals to outlast all the uploads: if the script ran dry, the output would start
    // taking datagrams and the queue would never fill.
    m_session->m_script.assign(n * 2, 0);
    for (size_t i = 0; i < n; ++i) {
        m_flow->uploadUdp(bufferOf("d" + std::to_string(i)), e);
    }
    EXPECT_EQ(m_flow->pendingUploads(), kvproxy::PendingDatagrams::kCapacity);
    m_session->m_script.clear();
    m_flow->startRead();
    ASSERT_EQ(m_session->m_output.size(), kvproxy::PendingDatagrams::kCapacity);
    // Ten more than the capacity were queued, so d0 to d9 were dropped and d10 is the oldest left.
    EXPECT_EQ(m_session->m_output.front(), "d10");
    EXPECT_EQ(m_session->m_output.back(), "d" + std::to_string(n - 1));
}

// Every size the reassembly takes, the empty keep-alive and the largest UDP payload among them,
// reaches the session whole and goes back down to the device whole, cut to the interface's MTU.
TEST_F(LwipUdpTest, DatagramsOfEverySizeGoBothWaysWhole)
{
    makeFlow(0, "198.51.100.7", 443);
    for (const size_t size : {size_t{0}, size_t{1}, size_t{12000}, size_t{65507}}) {
        Bytes payload(size);
        for (size_t i = 0; i < size; ++i) {
            // The start value depends on the size and each byte differs from the next by 7, so the
            // pattern repeats only every 256 bytes. A fragment put back 1480 bytes off would show,
            // as 1480 is no multiple of 256.
            payload[i] = static_cast<uint8_t>(i * 7 + size);
        }
        m_session->m_output.clear();
        input(kvtest::udpPacket("10.10.10.5", 4000, "198.51.100.7", 443, payload));
        ASSERT_EQ(m_session->m_output.size(), 1u) << size;
        EXPECT_EQ(m_session->m_output[0], std::string(payload.begin(), payload.end())) << size;

        s_sent.clear();
        BufferPtr down =
            kvproxy::Singleton<kvproxy::BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
        down->append(payload.data(), payload.size());
        // Even the empty datagram must report more than 0, since 0 is what a refused send returns.
        EXPECT_GT(m_flow->sendMsg(down, nullptr), 0u) << size;
        Bytes udp;
        for (const Bytes& packet : s_sent) {
            ASSERT_LE(packet.size(), 1500u);
            // Joining the pieces relies on the fragments leaving in order; only the first carries
            // the UDP header. For 65507 bytes that is 65515 bytes in steps of 1480, so 45 packets.
            udp.insert(udp.end(), packet.begin() + 20, packet.end());
        }
        ASSERT_EQ(udp.size(), 8 + size) << size;
        EXPECT_EQ(Bytes(udp.begin() + 8, udp.end()), payload) << size;
    }
}

TEST_F(LwipUdpTest, DatagramWithoutSessionIsDroppedAndLogged)
{
    kvtest::LogCapture log;
    makeFlow(0, "192.0.2.53", 7);
    // Drops the only owner, so the flow finds no session when the datagram arrives.
    m_session.reset();
    input(kvtest::udpPacket("10.10.10.5", 4000, "192.0.2.53", 7, {1}));
    EXPECT_TRUE(log.contains("lwip udp receive message failed coz session lock failed")) << log.text();
    auto e = std::make_shared<EndPointAdapter>(0xC0000235, 7, 17, "tunnel", 0, 0);
    // Without a session the upload reports 0 taken instead of failing harder.
    EXPECT_EQ(m_flow->uploadUdp(bufferOf("x"), e), 0u);
    EXPECT_TRUE(log.contains("lwip up load udp message failed, share session is released"));
}

TEST_F(LwipUdpTest, NullArgumentIsDropped)
{
    kvtest::LogCapture log;
    struct udp_pcb* pcb = udp_new();
    struct pbuf* p = pbuf_alloc(PBUF_RAW, 4, PBUF_RAM);
    // Called directly, as the stack would with no flow registered as the argument. A receive
    // callback owns the pbuf it is given, so the test releases only the PCB.
    kvproxy::LwipUdp::onUdpRecv(nullptr, pcb, p, IP4_ADDR_ANY, 1);
    EXPECT_TRUE(log.contains("udp receive callback client is null"));
    udp_remove(pcb);
}

} // namespace
