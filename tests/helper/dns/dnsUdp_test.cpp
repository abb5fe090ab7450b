// The engine's DNS client over a session whose output is a real UDP socket on loopback: queries
// reach a peer socket (or dnsmasq) exactly as uploaded, and answers come back to the receive
// function.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns/dnsParser.h"
#include "dns/dnsUdp.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoopbackUdpSocket.h"

namespace kvproxy {
namespace {

using Bytes = std::vector<uint8_t>;

// A session whose output is a UDP socket towards `peerPort`. Each offer follows the next step of
// the script: kRefuse takes nothing, kWhole sends the datagram, any other value n sends only the
// first n bytes (an output that cuts datagrams short). Without a script every offer is sent whole.
class LoopbackSession : public Session {
public:
    static constexpr int kRefuse = 0;
    static constexpr int kWhole = -1;

    explicit LoopbackSession(uint16_t peerPort) : m_peerPort(peerPort) {}

    size_t sendToOutput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        int step = kWhole;
        if (!m_script.empty()) {
            step = m_script.front();
            m_script.pop_front();
        }
        if (step == kRefuse) {
            return 0;
        }
        const size_t n = step == kWhole ? buffer->size() : static_cast<size_t>(step);
        m_socket.sendTo(buffer->data(), n, m_peerPort);
        return n;
    }
    void inspectUdpUpload(const BufferPtr&, const std::shared_ptr<EndPointAdapter>&) override {}

    std::deque<int> m_script;
    kvtest::LoopbackUdpSocket m_socket;

private:
    uint16_t m_peerPort;
};

BufferPtr makeBuffer(const Bytes& bytes)
{
    BufferPtr buffer(new BufferAllocatedType(bytes.size() + 16, 0));
    buffer->append(bytes.data(), bytes.size());
    return buffer;
}

Bytes datagram(uint8_t fill, size_t size)
{
    return Bytes(size, fill);
}

struct Fixture {
    kvtest::LoopbackUdpSocket peer;
    std::shared_ptr<LoopbackSession> session = std::make_shared<LoopbackSession>(peer.port());
    std::vector<Bytes> answers;
    std::shared_ptr<DnsUdp> dns =
        std::make_shared<DnsUdp>(std::make_shared<boost::asio::io_context>(), [this](BufferPtr buffer) {
            answers.emplace_back(buffer->data(), buffer->data() + buffer->size());
        });
    std::shared_ptr<EndPointAdapter> endpoint = std::make_shared<EndPointAdapter>(0x7F000001, 53, 17, "tunnel", 0, 0);

    Fixture() { dns->setSession(session); }

    size_t upload(const Bytes& bytes) { return dns->uploadUdp(makeBuffer(bytes), endpoint); }
    // Every datagram the peer got, in order.
    std::vector<Bytes> received()
    {
        std::vector<Bytes> all;
        for (Bytes one = peer.receive(200); !one.empty(); one = peer.receive(50)) {
            all.push_back(std::move(one));
        }
        return all;
    }
};

TEST(DnsUdp, QueryThroughSessionIsAnsweredByDnsmasq)
{
    const uint16_t port = kvtest::freeLoopbackPort(true);
    ASSERT_NE(port, 0);
    kvtest::BackgroundProcess dnsmasq(kvtest::dnsmasqArgs(port, {"--host-record=relay.example.test,192.0.2.44"}));
    auto session = std::make_shared<LoopbackSession>(port);
    std::vector<Bytes> answers;
    auto dns = std::make_shared<DnsUdp>(std::make_shared<boost::asio::io_context>(), [&answers](BufferPtr buffer) {
        answers.emplace_back(buffer->data(), buffer->data() + buffer->size());
    });
    dns->setSession(session);
    auto endpoint = std::make_shared<EndPointAdapter>(0x7F000001, port, 17, "local", 0, 0);
    const Bytes query = DnsParser().buildQuery("relay.example.test");

    Bytes reply;
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         reply.empty() && std::chrono::steady_clock::now() < end;) {
        ASSERT_EQ(dns->uploadUdp(makeBuffer(query), endpoint), query.size());
        reply = session->m_socket.receive(100);
    }
    ASSERT_FALSE(reply.empty()) << "dnsmasq did not answer";
    dns->sendMsg(makeBuffer(reply), endpoint);

    ASSERT_EQ(answers.size(), 1u);
    const Bytes& answer = answers[0];
    ASSERT_GE(answer.size(), 16u);
    EXPECT_EQ(answer[0], query[0]); // same transaction id
    EXPECT_EQ(answer[1], query[1]);
    EXPECT_TRUE(answer[2] & 0x80); // QR: a response
    const Bytes address{192, 0, 2, 44};
    EXPECT_TRUE(std::equal(answer.end() - 4, answer.end(), address.begin())); // the A record's data
    EXPECT_EQ(dns->cachedDatagrams(), 0u);
}

TEST(DnsUdp, CachedQueriesLeaveWholeAndInOrder)
{
    const Bytes a = datagram(0xA1, 40), b = datagram(0xB2, 30), c = datagram(0xC3, 20);
    struct Case {
        const char* name;
        size_t uploads;              // of a, b, c in that order
        std::deque<int> script;      // output behaviour, offer after offer
        bool startRead;              // the session reports the output ready after the uploads
        std::vector<Bytes> peerGets; // datagrams as the resolver sees them
        size_t cachedAfter;
    };
    const std::vector<Case> cases = {
        {"refused queries wait; the second is not offered before the first",
         2,
         {LoopbackSession::kRefuse, LoopbackSession::kRefuse},
         false,
         {},
         2},
        {"ready output sends the cache in upload order",
         3,
         {LoopbackSession::kRefuse, LoopbackSession::kRefuse, LoopbackSession::kRefuse},
         true,
         {a, b, c},
         0},
        {"flush stops at a refusal and keeps the rest",
         3,
         {LoopbackSession::kRefuse, LoopbackSession::kRefuse, LoopbackSession::kRefuse, LoopbackSession::kWhole,
          LoopbackSession::kRefuse},
         true,
         {a},
         2},
        // The output cut the cached 40-byte query to 10 bytes while a later upload flushed the
        // cache: that query is done with, its 30-byte tail never goes out as a datagram of its own.
        {"a partly taken query is not resent as its tail",
         2,
         {LoopbackSession::kRefuse, 10, LoopbackSession::kWhole},
         false,
         {Bytes(a.begin(), a.begin() + 10), b},
         0},
        {"partly taken on first offer is not cached", 1, {10}, false, {Bytes(a.begin(), a.begin() + 10)}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Fixture f;
        f.session->m_script = test.script;
        const std::vector<Bytes> all = {a, b, c};
        for (size_t i = 0; i < test.uploads; ++i) {
            f.upload(all[i]);
        }
        if (test.startRead) {
            kvtest::LogCapture log;
            f.dns->startRead();
            EXPECT_TRUE(log.contains("DnsUdp is flushing recv buffer cache 3")) << log.text();
        }
        EXPECT_EQ(f.received(), test.peerGets);
        EXPECT_EQ(f.dns->cachedDatagrams(), test.cachedAfter);
    }
}

TEST(DnsUdp, UploadResults)
{
    Fixture f;
    f.session->m_script = {10};
    EXPECT_EQ(f.upload(datagram(1, 40)), 10u);
    f.session->m_script = {LoopbackSession::kRefuse};
    EXPECT_EQ(f.upload(datagram(2, 40)), 0u);
    EXPECT_EQ(f.dns->cachedDatagrams(), 1u);
}

TEST(DnsUdp, ReleasedSessionDropsUploads)
{
    Fixture f;
    f.session.reset();
    kvtest::LogCapture log;
    EXPECT_EQ(f.upload(datagram(1, 40)), 0u);
    EXPECT_TRUE(log.contains("dns udp message failed, shared session is released"));
    EXPECT_EQ(f.dns->cachedDatagrams(), 0u);
    f.dns->startRead(); // nothing to do, no session
}

TEST(DnsUdp, EmptyAnswerNeverReachesReceiver)
{
    Fixture f;
    kvtest::LogCapture log;
    f.dns->sendMsg(makeBuffer({}), f.endpoint);
    f.dns->sendMsg(BufferPtr(), f.endpoint);
    EXPECT_TRUE(f.answers.empty());
    EXPECT_TRUE(log.contains("dns udp client has been receive a packet from tunnel server, length:0"));
}

// The one overflow rule of waiting datagrams: a full cache drops its oldest query.
TEST(DnsUdp, FullCacheDropsTheOldestQuery)
{
    Fixture f;
    const size_t n = PendingDatagrams::kCapacity + 1;
    // Each upload makes one offer (its own, or the oldest waiting one's), which the output refuses.
    f.session->m_script = std::deque<int>(n, LoopbackSession::kRefuse);
    for (size_t i = 0; i < n; ++i) {
        f.upload(datagram(static_cast<uint8_t>(i), 20));
    }
    EXPECT_EQ(f.dns->cachedDatagrams(), PendingDatagrams::kCapacity);
    f.session->m_script.clear();
    f.dns->startRead();
    const std::vector<Bytes> got = f.received();
    ASSERT_EQ(got.size(), PendingDatagrams::kCapacity);
    EXPECT_EQ(got.front(), datagram(1, 20));
    EXPECT_EQ(got.back(), datagram(static_cast<uint8_t>(n - 1), 20));
}

} // namespace
} // namespace kvproxy
