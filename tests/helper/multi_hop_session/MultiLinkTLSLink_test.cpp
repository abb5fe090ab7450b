// The TLS link of a multi-link tunnel against a TLS peer of the test's own on loopback, which plays
// the relay with hand-written bytes (the connect message read as it is, the accepting reply framed
// with its 16-bit length) and then stops reading: what the link holds stays bounded, its writer
// waits for the socket, further datagrams are dropped with a line; once the peer reads again every
// datagram the link took arrives whole and in order. And a close gives back what waited.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "helper/session/RecordingSession.h"
#include "multi_hop_session/MultiLinkTLSSocket.h"
#include "session/TlsClientSettings.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

namespace kvtest {
namespace {

using boost::asio::ip::tcp;
using kvproxy::MultiLinkTLSSocket;

const char* kConnect = "00 aedb 01 0002 0801";
// The relay's accepting reply (a hop data header and a DataAck without error), with its length.
const char* kAcceptedFrame = "0008 00 aedb 01 0002 0a00";

constexpr size_t kDatagramSize = 1200;

// A datagram of the flow: 0xC0, then its sequence number, then bytes that follow from it.
std::vector<uint8_t> datagram(uint32_t sequence)
{
    std::vector<uint8_t> bytes(kDatagramSize);
    bytes[0] = 0xC0;
    bytes[1] = static_cast<uint8_t>(sequence >> 24);
    bytes[2] = static_cast<uint8_t>(sequence >> 16);
    bytes[3] = static_cast<uint8_t>(sequence >> 8);
    bytes[4] = static_cast<uint8_t>(sequence);
    for (size_t i = 5; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(sequence * 31 + i);
    }
    return bytes;
}

// The relay's end of one link: accepts one TLS connection, reads the connect message, answers it,
// and reads the framed datagrams only once told to.
class TlsPeer {
public:
    TlsPeer(boost::asio::io_context& io, const TestCa& ca)
        : m_context(boost::asio::ssl::context::tls_server), m_acceptor(io)
    {
        m_context.use_certificate_chain_file(ca.certFile);
        m_context.use_private_key_file(ca.keyFile, boost::asio::ssl::context::pem);
        m_acceptor.open(tcp::v4());
        // A small receive buffer (the accepted socket inherits it): the kernel holds little of
        // what the peer does not read, so the link's own queue is what fills.
        const int size = 32 * 1024;
        setsockopt(m_acceptor.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        m_acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_acceptor.listen();
        m_stream = std::make_unique<boost::asio::ssl::stream<tcp::socket>>(io, m_context);
        m_acceptor.async_accept(m_stream->lowest_layer(), [this](const boost::system::error_code& error) {
            if (error) {
                return;
            }
            m_stream->async_handshake(boost::asio::ssl::stream_base::server,
                                      [this](const boost::system::error_code& e) { onHandshake(e); });
        });
    }
    uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    // Reads on from now on, cutting frames (once the reply went out).
    void startReading() { readMore(); }

    bool replied = false;
    std::vector<uint8_t> connectMessage;
    std::vector<std::vector<uint8_t>> frames;

private:
    void onHandshake(const boost::system::error_code& error)
    {
        if (error) {
            return;
        }
        connectMessage.resize(fromHex(kConnect).size());
        boost::asio::async_read(
            *m_stream, boost::asio::buffer(connectMessage), [this](const boost::system::error_code& e, size_t) {
                if (e) {
                    return;
                }
                m_reply = fromHex(kAcceptedFrame);
                boost::asio::async_write(*m_stream, boost::asio::buffer(m_reply),
                                         [this](const boost::system::error_code& w, size_t) { replied = !w; });
            });
    }
    void readMore()
    {
        m_stream->async_read_some(
            boost::asio::buffer(m_chunk), [this](const boost::system::error_code& error, size_t n) {
                if (error) {
                    return;
                }
                m_bytes.insert(m_bytes.end(), m_chunk.begin(), m_chunk.begin() + static_cast<std::ptrdiff_t>(n));
                size_t at = 0;
                while (m_bytes.size() - at >= 2) {
                    const size_t length = static_cast<size_t>(m_bytes[at]) << 8 | m_bytes[at + 1];
                    if (m_bytes.size() - at - 2 < length) {
                        break;
                    }
                    frames.emplace_back(m_bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                        m_bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
                    at += 2 + length;
                }
                m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(at));
                readMore();
            });
    }

    boost::asio::ssl::context m_context;
    tcp::acceptor m_acceptor;
    std::unique_ptr<boost::asio::ssl::stream<tcp::socket>> m_stream;
    std::vector<uint8_t> m_reply;
    std::array<uint8_t, 16384> m_chunk{};
    std::vector<uint8_t> m_bytes;
};

class MultiLinkTLSLink : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_ca = new TestCa(s_dir->path(), {"DNS:relay.test", "IP:127.0.0.1"});
    }
    static void TearDownTestSuite()
    {
        delete s_ca;
        s_ca = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        peer = std::make_unique<TlsPeer>(io, *s_ca);
        auto settings = std::make_shared<kvproxy::TlsClientSettings>();
        settings->context = kvproxy::makeTlsClientContext({s_ca->caFile, ""});
        settings->serverNames = &names;
        link = std::make_shared<MultiLinkTLSSocket>(settings);
        auto remote = std::make_shared<kvproxy::EndPointAdapter>(INADDR_LOOPBACK, peer->port(), 6, "tunnel", 0, 0);
        link->open(
            io, remote, [](const kvproxy::BufferPtr&) {}, [this](uint32_t) { ++closed; }, false);
        link->sendConnectMsg(bufferOf(fromHex(kConnect)));
    }
    void TearDown() override { link->close(); }

    // Offers datagrams from `next` on until the link drops one (or `most` were offered); the
    // sequence numbers it took are added to `taken`. With `turns`, the loop runs what is ready
    // after each (the writes the socket has room for go on).
    bool offerUntilDropped(uint32_t& next, uint32_t most, bool turns = true)
    {
        for (const uint32_t end = next + most; next < end; ++next) {
            if (link->sendMsg(bufferOf(datagram(next))) == 0) {
                ++next;
                return true;
            }
            taken.push_back(next);
            if (turns) {
                io.poll();
            }
        }
        return false;
    }

    static inline TempDir* s_dir = nullptr;
    static inline TestCa* s_ca = nullptr;
    boost::asio::io_context io;
    std::set<std::string> names{"relay.test"};
    std::unique_ptr<TlsPeer> peer;
    std::shared_ptr<MultiLinkTLSSocket> link;
    std::vector<uint32_t> taken;
    int closed = 0;
};

// Far more than the kernel's buffers and the link's queue hold together: a link without a bound
// would take all of it.
constexpr uint32_t kMostOffered = 40000; // 48 MB

TEST_F(MultiLinkTLSLink, APeerThatStopsReadingHoldsTheQueueAtItsBoundAndGetsEveryTakenDatagramInOrder)
{
    ASSERT_TRUE(runUntil(io, [&] { return link->isConnected(); })) << "the link never got the relay's reply";
    EXPECT_EQ(toHex(peer->connectMessage), toHex(fromHex(kConnect)));
    LogCapture log;
    uint32_t next = 0;
    ASSERT_TRUE(offerUntilDropped(next, kMostOffered))
        << "the link took " << taken.size() << " datagrams from a peer that reads nothing, " << link->queuedBytes()
        << " bytes waiting";
    const size_t bound = MultiLinkTLSSocket::kQueueLimit + kDatagramSize + 2;
    EXPECT_LE(link->queuedBytes(), bound);
    EXPECT_GE(link->queuedBytes(), MultiLinkTLSSocket::kQueueLimit) << "dropped before the queue was full";
    EXPECT_TRUE(link->isWriting()) << "the writer waits for the socket";
    // More datagrams while the peer still reads nothing: dropped, with one line, not one each.
    for (int i = 0; i < 200; ++i, ++next) {
        EXPECT_EQ(link->sendMsg(bufferOf(datagram(next))), 0u);
        io.poll();
    }
    EXPECT_LE(link->queuedBytes(), bound);
    EXPECT_EQ(link->droppedDatagrams(), 201u);
    EXPECT_EQ(log.count("multi-link tls link queue (bytes) full"), 1u) << log.text();
    EXPECT_FALSE(link->isDisabled()) << "a slow relay is not a failed link";

    // The peer reads again: what the link took arrives, whole and in order, and the link takes
    // datagrams again.
    peer->startReading();
    ASSERT_TRUE(runUntil(io, [&] { return link->queuedBytes() == 0; }));
    ASSERT_NE(link->sendMsg(bufferOf(datagram(next))), 0u);
    taken.push_back(next);
    ASSERT_TRUE(runUntil(io, [&] { return peer->frames.size() == taken.size(); }))
        << peer->frames.size() << " of " << taken.size() << " datagrams arrived";
    for (size_t i = 0; i < taken.size(); ++i) {
        ASSERT_EQ(peer->frames[i], datagram(taken[i])) << "datagram " << i << " (sequence " << taken[i] << ")";
    }
    EXPECT_EQ(closed, 0);
}

TEST_F(MultiLinkTLSLink, DatagramsBeforeTheReplyWaitWithinTheBound)
{
    // No reply yet (the connect, the handshake and the reply need the loop): everything waits in
    // the link.
    uint32_t next = 0;
    ASSERT_TRUE(offerUntilDropped(next, kMostOffered, false));
    EXPECT_FALSE(link->isConnected());
    EXPECT_LE(link->queuedBytes(), MultiLinkTLSSocket::kQueueLimit + kDatagramSize);
    const size_t waited = taken.size();
    ASSERT_TRUE(runUntil(io, [&] { return peer->replied; }));
    peer->startReading();
    ASSERT_TRUE(runUntil(io, [&] { return peer->frames.size() == waited; }));
    for (size_t i = 0; i < waited; ++i) {
        ASSERT_EQ(peer->frames[i], datagram(taken[i])) << "datagram " << i;
    }
}

TEST_F(MultiLinkTLSLink, ACloseGivesBackWhatWaited)
{
    ASSERT_TRUE(runUntil(io, [&] { return link->isConnected(); }));
    uint32_t next = 0;
    ASSERT_TRUE(offerUntilDropped(next, kMostOffered));
    ASSERT_GT(link->queuedBytes(), 0u);
    ASSERT_TRUE(link->isWriting());
    link->close();
    EXPECT_EQ(link->queuedBytes(), 0u);
    // The write under way ends with the close; the bytes it still had are its own.
    EXPECT_TRUE(runUntil(io, [&] { return !link->isWriting(); }));
}

} // namespace
} // namespace kvtest
