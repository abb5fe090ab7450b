// The stack's TCP against the Linux kernel as the real peer: the kernel of a test namespace
// connects through a tun device to the stack, which terminates every connection with the
// destination the kernel dialled as the connection's local endpoint.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "helper/lwip/TcpTestApps.h"
#include "helper/lwip/TunStackHarness.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"

namespace kvtest {
namespace {

// Checks a lwIP stack against the Linux kernel by opening ordinary kernel sockets in a network
// namespace whose default route leads into the stack's tun device. The fixture builds the
// namespace, the harness and then the server, and takes them down in reverse. Tests dial and read
// within runInside, while server and lwIP state is reached through runSync or its wrapper onStack.
// Bulk transfers carry a seeded pattern, and both ends are compared by byte count and SHA-256, so
// no payload is held whole.
constexpr const char* kTunName = "kvtun0";

// Hashes a stream piece by piece. hex() finalises the context, so it is called once, after the
// last update().
class Sha256 {
public:
    Sha256() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    void update(const void* d, size_t n) { EVP_DigestUpdate(m_ctx, d, n); }
    std::string hex()
    {
        unsigned char md[32];
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_ctx, md, &len);
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < len; ++i) {
            // High nibble first: a byte 0xa3 gives "a3".
            out.push_back(digits[md[i] >> 4]);
            out.push_back(digits[md[i] & 15]);
        }
        return out;
    }

private:
    EVP_MD_CTX* m_ctx;
};

// Computes the digest the receiver should arrive at by generating the pattern again from its seed.
// One PatternStream lives across the loop, so the chunks form a single continuous stream.
std::string patternDigest(uint64_t seed, uint64_t bytes)
{
    PatternStream ps(seed);
    Sha256 sha;
    std::vector<uint8_t> buf(65536);
    while (bytes > 0) {
        // The explicit template argument lets a uint64_t be compared with a size_t even where
        // these are different types. For 70000 bytes the chunks are 65536 and 4464.
        const size_t n = std::min<uint64_t>(bytes, buf.size());
        ps.fill(buf.data(), n);
        sha.update(buf.data(), n);
        bytes -= n;
    }
    return sha.hex();
}

// A kernel socket connected to ip:port (through the tun device), or -errno.
int kernelConnect(const std::string& ip, uint16_t port, int rcvbuf = 0)
{
    // A socket belongs to the network namespace of the thread that creates it, so callers run this
    // function within runInside.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    // With these limits a stalled stack shows up as an error after 20 seconds instead of hanging
    // the test. On Linux the send timeout bounds connect() as well.
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    // The size has to be set before connect(), because the SYN already fixes the window scale from
    // it. Zero keeps the kernel's default.
    if (rcvbuf > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        // Saved first, since close() may overwrite errno.
        const int e = errno;
        close(fd);
        return -e;
    }
    return fd;
}

// Sends the same byte stream that patternDigest hashes for this seed. False means that an error or
// the send timeout cut it short.
bool sendPattern(int fd, uint64_t seed, uint64_t bytes)
{
    PatternStream ps(seed);
    std::vector<uint8_t> buf(65536);
    while (bytes > 0) {
        const size_t n = std::min<uint64_t>(bytes, buf.size());
        ps.fill(buf.data(), n);
        size_t off = 0;
        while (off < n) {
            // MSG_NOSIGNAL turns a write to a broken connection into an error return; SIGPIPE
            // would end the whole test process. send() may take part of the buffer, hence the
            // inner loop over `off`.
            const ssize_t w = send(fd, buf.data() + off, n - off, MSG_NOSIGNAL);
            if (w <= 0) {
                return false;
            }
            off += static_cast<size_t>(w);
        }
        bytes -= n;
    }
    return true;
}

// Reads to end of stream; returns the digest and the count, or the error in `err`.
std::string readAllDigest(int fd, uint64_t* count, int* err)
{
    Sha256 sha;
    std::vector<uint8_t> buf(65536);
    *count = 0;
    *err = 0;
    for (;;) {
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        // Zero is the peer's FIN, the orderly end. On an error the digest and count still cover
        // what arrived before it.
        if (n == 0) {
            break;
        }
        if (n < 0) {
            *err = errno;
            break;
        }
        sha.update(buf.data(), static_cast<size_t>(n));
        *count += static_cast<uint64_t>(n);
    }
    return sha.hex();
}

// One echo exchange from inside the namespace: the kernel sends `bytes` of pattern `seed` and
// half-closes while it reads everything back.
struct EchoResult {
    bool sent = false;
    uint64_t count = 0;
    int err = 0;
    std::string digest;
};

EchoResult echoThroughStack(const NetNamespace& ns, const std::string& ip, uint16_t port, uint64_t seed, uint64_t bytes)
{
    EchoResult r;
    ns.runInside([&] {
        const int fd = kernelConnect(ip, port);
        // A failed assertion leaves just this lambda. The result then keeps sent == false, so
        // expectEchoed fails too.
        ASSERT_GE(fd, 0) << strerror(-fd);
        // Sending needs its own thread: if nothing were read meanwhile, the echoed bytes would
        // fill the buffers in both directions and the two sides would block each other. The
        // half-close tells the echoing side that no more is coming, which lets the reader reach
        // end of stream.
        std::thread writer([&] {
            r.sent = sendPattern(fd, seed, bytes);
            shutdown(fd, SHUT_WR);
        });
        r.digest = readAllDigest(fd, &r.count, &r.err);
        // Joining before close() keeps the descriptor valid for the writer, and makes r.sent safe
        // to read afterwards.
        writer.join();
        close(fd);
    });
    return r;
}

// The count is checked apart from the digest, so a failure shows whether bytes are missing or
// altered.
void expectEchoed(const EchoResult& r, uint64_t seed, uint64_t bytes)
{
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(r.err, 0) << strerror(r.err);
    EXPECT_EQ(r.count, bytes);
    EXPECT_EQ(r.digest, patternDigest(seed, bytes));
}

// Owns the environment of one test. The test body calls startStack itself, because the server mode
// and the link impairment differ between tests.
class TcpKernelPeerTest : public ::testing::Test {
protected:
    void startStack(StackServer::Mode mode, LinkImpairment impairment = {})
    {
        m_ns = std::make_unique<NetNamespace>("tcp");
        ASSERT_TRUE(m_ns->valid());
        // The callback reads m_ns through `this`, so the namespace has to outlive the harness.
        m_harness = std::make_unique<TunStackHarness>([this] { return m_ns->enter(); }, kTunName);
        ASSERT_TRUE(m_harness->start("10.0.0.2", impairment));
        m_ns->execOrFail({"ip", "addr", "add", "10.0.0.1/24", "dev", kTunName});
        m_ns->execOrFail({"ip", "link", "set", kTunName, "up"});
        m_ns->execOrFail({"ip", "route", "add", "default", "dev", kTunName});
        m_harness->runSync([&] { m_server = std::make_unique<StackServer>(mode); });
    }

    void TearDown() override
    {
        // The pointers are still null if the test ended before startStack made the objects.
        if (m_harness) {
            m_harness->runSync([&] {
                if (m_server) {
                    m_server->closeListeners();
                }
                // Aborting a lwIP connection can run its error callback, so the server is
                // destroyed after this, in the same visit to the stack.
                TunStackHarness::abortAll();
                m_server.reset();
            });
            m_harness.reset();
        }
        m_ns.reset();
    }

    // Runs fn through runSync and hands its result back by value, so a test can inspect a snapshot
    // on its own thread. The result type must be default-constructible and not void, which is why
    // some callers return a dummy true.
    template <typename Fn> auto onStack(Fn fn)
    {
        decltype(fn()) result{};
        m_harness->runSync([&] { result = fn(); });
        return result;
    }

    // Members are destroyed in reverse order, which matches TearDown: server, harness, namespace.
    std::unique_ptr<NetNamespace> m_ns;
    std::unique_ptr<TunStackHarness> m_harness;
    std::unique_ptr<StackServer> m_server;
};

TEST_F(TcpKernelPeerTest, AcceptsAnyDestinationAsLocalEndpointAndPortListenerWins)
{
    KV_REQUIRE_NETNS();
    startStack(StackServer::Mode::Echo);
    ASSERT_TRUE(onStack([&] { return m_server->listenByName("ho0", 1) && m_server->listenPort(80, 2); }));

    struct Case {
        const char* ip;
        uint16_t port;
        int listenerTag;
    };
    // Port 80 has a listener of its own and expects tag 2; the other ports fall to the listener
    // with tag 1. The last case dials the address given to the harness itself.
    const Case cases[] = {{"198.51.100.7", 8443, 1}, {"203.0.113.9", 80, 2}, {"192.0.2.1", 9, 1}, {"10.0.0.2", 81, 1}};
    m_ns->runInside([&] {
        for (const Case& c : cases) {
            const int fd = kernelConnect(c.ip, c.port);
            ASSERT_GE(fd, 0) << c.ip << ":" << c.port << " " << strerror(-fd);
            ASSERT_EQ(send(fd, "ping", 4, 0), 4);
            char reply[4];
            // MSG_WAITALL collects all four bytes even if the echo arrives in pieces.
            ASSERT_EQ(recv(fd, reply, 4, MSG_WAITALL), 4);
            EXPECT_EQ(std::string(reply, 4), "ping");
            close(fd);
        }
    });
    const auto accepted = onStack([&] { return m_server->accepted(); });
    ASSERT_EQ(accepted.size(), std::size(cases));
    // The connections were opened one at a time, each after the previous echo had finished, so
    // accept order equals case order.
    for (size_t i = 0; i < accepted.size(); ++i) {
        EXPECT_EQ(accepted[i].localIp, cases[i].ip);
        EXPECT_EQ(accepted[i].localPort, cases[i].port);
        EXPECT_EQ(accepted[i].listenerTag, cases[i].listenerTag) << cases[i].ip << ":" << cases[i].port;
    }
}

struct BulkCase {
    const char* name;
    LinkImpairment impairment;
    uint64_t bytes;
};

class TcpBulkTest : public TcpKernelPeerTest, public ::testing::WithParamInterface<BulkCase> {};

// Echo: the bytes cross the stack in both directions; the kernel half-closes after sending, and
// the stack keeps echoing after the peer's FIN until everything is back.
TEST_P(TcpBulkTest, EchoArrivesIntact)
{
    KV_REQUIRE_NETNS();
    const BulkCase& bc = GetParam();
    startStack(StackServer::Mode::Echo, bc.impairment);
    ASSERT_TRUE(onStack([&] { return m_server->listenByName("ho0", 1); }));
    const uint64_t seed = 0x5eed;
    expectEchoed(echoThroughStack(*m_ns, "198.51.100.20", 5001, seed, bc.bytes), seed, bc.bytes);
}

// The clean case echoes 50u << 20 = 52,428,800 bytes, the impaired one 2,097,152. The names become
// test name suffixes, so they must be unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kernel, TcpBulkTest,
                         ::testing::Values(BulkCase{"clean", {}, 50u << 20},
                                           BulkCase{"lossReorderDuplicate", {1.0, 1.0, 1.0}, 2u << 20}),
                         [](const ::testing::TestParamInfo<BulkCase>& info) { return std::string(info.param.name); });

struct ScalingCase {
    const char* name;
    bool kernelScales; // net.ipv4.tcp_window_scaling inside the test's namespace
};

class TcpWindowScalingTest : public TcpKernelPeerTest, public ::testing::WithParamInterface<ScalingCase> {};

// Several MiB each way, byte for byte, whether the kernel agrees to scale windows or not; the
// handshake settles scaling exactly when the kernel's SYN offered it.
TEST_P(TcpWindowScalingTest, EchoArrivesIntact)
{
    KV_REQUIRE_NETNS();
    const ScalingCase& c = GetParam();
    startStack(StackServer::Mode::Echo);
    // The setting is per namespace and is consulted when the kernel builds its SYN, so it comes
    // after startStack and before the connection.
    m_ns->execOrFail(
        {"sysctl", "-q", "-w", std::string("net.ipv4.tcp_window_scaling=") + (c.kernelScales ? "1" : "0")});
    ASSERT_TRUE(onStack([&] { return m_server->listenByName("ho0", 1); }));
    // 8,388,608 bytes are about 128 times 65,535, the largest window without scaling, so the
    // window has to move on many times in either case.
    const uint64_t bytes = 8u << 20;
    const uint64_t seed = 0x5ca1e;
    expectEchoed(echoThroughStack(*m_ns, "198.51.100.21", 5002, seed, bytes), seed, bytes);
    const auto accepted = onStack([&] { return m_server->accepted(); });
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].windowScaling, c.kernelScales);
    if (c.kernelScales) {
        EXPECT_GT(accepted[0].peerShift, 0) << "the kernel announces a shift for its large buffers";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, TcpWindowScalingTest,
                         ::testing::Values(ScalingCase{"kernelScales", true}, ScalingCase{"kernelDoesNotScale", false}),
                         [](const ::testing::TestParamInfo<ScalingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TcpKernelPeerTest, SourceDirectionSurvivesAZeroWindowThatOpensAgain)
{
    KV_REQUIRE_NETNS();
    startStack(StackServer::Mode::Source);
    const uint64_t bytes = 2u << 20;
    // Length and seed are set before listening, so the first accepted connection already finds
    // them.
    onStack([&] {
        m_server->setSourceBytes(bytes, 77);
        return m_server->listenByName("ho0", 1);
    });
    std::string got;
    uint64_t count = 0;
    int err = 0;
    m_ns->runInside([&] {
        // The small receive buffer holds a tiny part of the 2 MiB, so the window shuts soon after
        // the source starts.
        const int fd = kernelConnect("198.51.100.30", 443, 4096);
        ASSERT_GE(fd, 0) << strerror(-fd);
        // Not reading lets the kernel's receive buffer fill and its window fall to zero; the
        // stack must keep probing until the window opens again. Read once it has probed.
        EXPECT_TRUE(eventually([&] {
            return onStack([] {
                for (const struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
                    // The local port is the one the kernel dialled. lwIP sets persist_backoff to 1
                    // when it starts the persist timer and raises it after a probe, so 2 means
                    // that at least one probe has gone out.
                    if (pcb->local_port == 443 && pcb->persist_backoff >= 2) {
                        return true;
                    }
                }
                return false;
            });
        })) << "the window never shut, or the stack never probed it";
        // Draining the socket reopens the window. The full count and digest then show that the
        // probes neither lost nor repeated a byte.
        got = readAllDigest(fd, &count, &err);
        close(fd);
    });
    EXPECT_EQ(err, 0) << strerror(err);
    EXPECT_EQ(count, bytes);
    EXPECT_EQ(got, patternDigest(77, bytes));
}

TEST_F(TcpKernelPeerTest, CloseWithUnreadDataResetsThePeer)
{
    KV_REQUIRE_NETNS();
    startStack(StackServer::Mode::Discard);
    onStack([&] {
        m_server->setNoRead(true);
        return m_server->listenByName("ho0", 1);
    });
    int err = 0;
    m_ns->runInside([&] {
        const int fd = kernelConnect("198.51.100.40", 8080);
        ASSERT_GE(fd, 0) << strerror(-fd);
        ASSERT_EQ(send(fd, "unread data", 11, 0), 11);
        // Closing before the data has arrived would leave nothing unread, and the close would be
        // an ordinary FIN. The list can still be empty here, because the kernel's connect()
        // returns before the stack has seen the final ACK.
        ASSERT_TRUE(eventually([&] {
            return onStack([&] { return m_server->conns().empty() ? uint64_t{0} : m_server->conns()[0]->received; }) >
                   0;
        }));
        onStack([&] {
            m_server->closeAll();
            return true;
        });
        char b;
        // An orderly close would make recv() return 0 and leave err at 0, failing the check below.
        if (recv(fd, &b, 1, 0) < 0) {
            err = errno;
        }
        close(fd);
    });
    EXPECT_EQ(err, ECONNRESET);
}

TEST_F(TcpKernelPeerTest, SegmentForUnknownFlowIsReset)
{
    KV_REQUIRE_NETNS();
    startStack(StackServer::Mode::Echo);
    // No listener at all: the SYN belongs to no flow and draws a RST.
    int result = 0;
    m_ns->runInside([&] { result = kernelConnect("198.51.100.50", 22); });
    // ECONNREFUSED proves that a RST came back; a silently dropped SYN would end in a timeout
    // error instead.
    EXPECT_EQ(result, -ECONNREFUSED);
}

TEST_F(TcpKernelPeerTest, KeepaliveIsAnsweredAndAbortsWhenPeerFallsSilent)
{
    KV_REQUIRE_NETNS();
    startStack(StackServer::Mode::Echo);
    // Keepalive is configured before listening, so it is in place when the connection is accepted.
    onStack([&] {
        m_server->setKeepalive(1000, 500, 3);
        return m_server->listenByName("ho0", 1);
    });
    m_ns->runInside([&] {
        const int fd = kernelConnect("198.51.100.60", 6000);
        ASSERT_GE(fd, 0) << strerror(-fd);
        // Taken once the connection is up, so the handshake's earlier packets do not count as
        // probes.
        const uint64_t before = m_harness->packetsToKernel();
        // Idle past the keepalive time: probes went out (more than the probe count, so answers
        // came back in between), and the connection lives.
        EXPECT_TRUE(eventually([&] { return m_harness->packetsToKernel() > before + 3; }));
        EXPECT_FALSE(onStack([&] { return m_server->conns().at(0)->gotError; }));

        m_harness->setInboundBlackhole(true);
        EXPECT_TRUE(eventually([&] { return onStack([&] { return m_server->conns().at(0)->gotError; }); }));
        // lwIP reports ERR_ABRT when it gives up on a connection itself; a reset from the peer
        // would be ERR_RST.
        EXPECT_EQ(onStack([&] { return m_server->conns().at(0)->error; }), ERR_ABRT);
        m_harness->setInboundBlackhole(false);
        close(fd);
    });
}

} // namespace
} // namespace kvtest
