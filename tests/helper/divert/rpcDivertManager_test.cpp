/*
 * Drives the divert RPC receiver through its singleton: tests start it on a Unix datagram socket,
 * send it raw bytes and check the callbacks and log lines that result. The fixture supplies a
 * temporary directory, the socket path and an io_context, and a datagram is handled when runLoop
 * turns that loop. Because the receiver is one shared instance, TearDown stops it and clears its
 * socket settings before the next test. The parser test at the end needs no socket and calls
 * parseMessage directly.
 */
#include "divert/rpcDivertManager.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/DropPrivileges.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

class RpcDivertManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kv-rpc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/divert.sock";
        Singleton<RpcDivertManager>::instance()->setSocket(m_path, "adm");
        // The datagrams in these tests go to m_path, yet the receiver starts only if this address
        // is set and is IPv4 loopback; RefusedAddresses covers the other values.
        m_endpoint = {"127.0.0.1", 5300};
    }
    void TearDown() override
    {
        // Stop comes before the loop turns, so that handlers left over from the stop can run while
        // the loop still exists. The directory goes last, once the receiver is done with its
        // socket.
        Singleton<RpcDivertManager>::instance()->stop();
        Singleton<RpcDivertManager>::instance()->setSocket("", "");
        m_loop->run_for(std::chrono::milliseconds(20));
        std::filesystem::remove_all(m_dir);
    }

    RpcDivertManager::Callback recorder(std::vector<std::string>& into)
    {
        return [&into](uint32_t address, const std::string& action) {
            into.push_back(std::to_string(address) + " " + action);
        };
    }

    // One datagram to the receiver's socket, then the loop runs until it has been read.
    static bool sendTo(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        // The structure was zeroed and the copy stops one byte short, so the path stays terminated
        // even when it is too long.
        std::strncpy(to.sun_path, path.c_str(), sizeof(to.sun_path) - 1);
        const bool sent = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
                          static_cast<ssize_t>(bytes.size());
        close(fd);
        return sent;
    }
    void send(const std::vector<uint8_t>& bytes)
    {
        // A failed ASSERT here leaves this helper, not the calling test, so the caller goes on to
        // its own checks without the loop having run.
        ASSERT_TRUE(sendTo(m_path, bytes));
        runLoop();
    }
    void runLoop()
    {
        // A loop that ran out of work stays stopped until restarted.
        m_loop->restart();
        // Handlers run on this thread inside run_for, so the vectors and the log can be read
        // without locking once it returns.
        m_loop->run_for(std::chrono::milliseconds(50));
    }

    static std::vector<uint8_t> message(uint32_t type, std::vector<uint8_t> address)
    {
        // Sized once: GCC 12 takes an insert behind a 4-byte vector for a write out of its bounds.
        std::vector<uint8_t> bytes(4 + address.size());
        // The type is stored in the machine's own byte order, which is what the receiver compares;
        // the htonl(5) message in BlackRouteMessages is refused for that reason. The address bytes
        // follow in the order they are written.
        std::memcpy(bytes.data(), &type, 4);
        std::copy(address.begin(), address.end(), bytes.begin() + 4);
        return bytes;
    }

    std::string m_dir;
    std::string m_path;
    RpcDivertManager::Endpoint m_endpoint;
    std::shared_ptr<boost::asio::io_context> m_loop = std::make_shared<boost::asio::io_context>();
};

TEST_F(RpcDivertManagerTest, BlackRouteMessages)
{
    kvtest::LogCapture log(FarloLog::Debug);
    std::vector<std::string> calls;
    RpcDivertManager* receiver = Singleton<RpcDivertManager>::instance();
    receiver->initial(m_loop, m_endpoint, recorder(calls));
    ASSERT_TRUE(receiver->running()) << log.text();

    send(message(5, {10, 0, 0, 5}));
    // The callback gets the address in host byte order: bytes 10, 0, 0, 5 arrive as 0x0A000005.
    EXPECT_EQ(calls, std::vector<std::string>{std::to_string(0x0A000005) + " local"});
    EXPECT_TRUE(log.contains("add black route:10.0.0.5"));

    // Eight bytes are the minimum, not the exact size; the four extra bytes are ignored and the
    // route is still added.
    send(message(5, {10, 0, 0, 6, 1, 2, 3, 4}));
    EXPECT_EQ(calls.size(), 2u);

    // Seven bytes are one short of type plus address, so the message is dropped before its type
    // matters.
    send({5, 0, 0, 0, 10, 0, 0});
    EXPECT_TRUE(log.contains("divert rpc udp buffer length wrong:7"));
    send(message(4, {10, 0, 0, 7}));
    EXPECT_TRUE(log.contains("unknow rpc divert message:4"));
    send(message(htonl(5), {10, 0, 0, 8}));
    EXPECT_TRUE(log.contains("unknow rpc divert message:" + std::to_string(htonl(5))));
    // Still receiving after the bad ones.
    send(message(5, {10, 0, 0, 9}));
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(RpcDivertManagerTest, FirstCallbackStaysUntilStop)
{
    std::vector<std::string> first;
    std::vector<std::string> second;
    RpcDivertManager* receiver = Singleton<RpcDivertManager>::instance();
    receiver->initial(m_loop, m_endpoint, recorder(first));
    // A second initial on a running receiver changes nothing, so the first callback goes on
    // receiving. Replacing it takes a stop first.
    receiver->initial(m_loop, m_endpoint, recorder(second));
    send(message(5, {10, 0, 0, 5}));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());

    receiver->stop();
    // Gives the stopped receiver's pending work a chance to finish before the same loop is used
    // for the new start.
    m_loop->run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(receiver->running());
    receiver->initial(m_loop, m_endpoint, recorder(second));
    send(message(5, {10, 0, 0, 5}));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
}

TEST_F(RpcDivertManagerTest, RefusedAddresses)
{
    struct Case {
        const char* address;
        const char* reason;
    };
    for (const Case& c : {Case{"::1", "initial divert rpc failed , message:"}, Case{"0.0.0.0", "loopback only"},
                          Case{"not-an-address", "initial divert rpc failed , message:"}}) {
        kvtest::LogCapture log(FarloLog::Debug);
        m_endpoint.address = c.address;
        RpcDivertManager* receiver = Singleton<RpcDivertManager>::instance();
        // A null callback is enough here, because the start is refused before any message could be
        // delivered.
        receiver->initial(m_loop, m_endpoint, nullptr);
        EXPECT_FALSE(receiver->running()) << c.address;
        EXPECT_TRUE(log.contains(c.reason)) << c.address << "\n" << log.text();
        receiver->stop();
    }
    // Switched on by the document, but the engine has no socket for it.
    {
        kvtest::LogCapture log(FarloLog::Debug);
        m_endpoint.address = "127.0.0.1";
        Singleton<RpcDivertManager>::instance()->setSocket("", "");
        Singleton<RpcDivertManager>::instance()->initial(m_loop, m_endpoint, nullptr);
        EXPECT_FALSE(Singleton<RpcDivertManager>::instance()->running());
        EXPECT_TRUE(log.contains("no divert rpc socket is configured")) << log.text();
    }
    // No configuration: nothing happens, nothing is said.
    kvtest::LogCapture log(FarloLog::Debug);
    m_endpoint.address.clear();
    Singleton<RpcDivertManager>::instance()->initial(m_loop, m_endpoint, nullptr);
    EXPECT_FALSE(Singleton<RpcDivertManager>::instance()->running());
    EXPECT_TRUE(log.messages().empty());
}

// What moved a game server out of the tunnel of old: one datagram from a local user outside the
// helper's group. The kernel's credentials decide, not the socket file's mode.
TEST_F(RpcDivertManagerTest, OnlyRootAndTheGroupAreHeard)
{
    // Switching to another uid and gid takes root, so other users skip this test rather than fail
    // it.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to send as another user";
    }
    kvtest::LogCapture log(FarloLog::Debug);
    std::vector<std::string> calls;
    RpcDivertManager* receiver = Singleton<RpcDivertManager>::instance();
    receiver->initial(m_loop, m_endpoint, recorder(calls));
    ASSERT_TRUE(receiver->running()) << log.text();
    struct stat info {};
    ASSERT_EQ(stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(info.st_gid, 4u); // adm
    // The receiver's own file mode has been checked above. Opening the socket and its directory to
    // everybody lets the kernel pass both senders' datagrams, which leaves the receiver's
    // credential check as the one thing that can tell them apart.
    chmod(m_path.c_str(), 0666);
    chmod(m_dir.c_str(), 0777);
    const std::vector<uint8_t> datagram = message(5, {10, 0, 0, 5});
    const std::string path = m_path;
    struct Sender {
        gid_t gid;
        bool heard;
    };
    // Both senders run as uid 65534 and differ in gid alone: 65534 is dropped, 4 is the socket's
    // group and is heard.
    for (const Sender& sender : {Sender{65534, false}, Sender{4, true}}) {
        calls.clear();
        // The send itself succeeds for both, so a dropped sender gets no sign of the refusal.
        EXPECT_EQ(kvtest::runAsUser(65534, sender.gid, {}, [&] { return sendTo(path, datagram) ? 0 : 1; }), 0);
        runLoop();
        EXPECT_EQ(calls.size(), sender.heard ? 1u : 0u) << "gid " << sender.gid;
    }
    EXPECT_TRUE(log.contains("divert rpc message from uid 65534 dropped")) << log.text();
}

// Bytes from outside, read by the receiver's parser.
TEST(RpcDivertMessage, Parse)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::optional<uint32_t> address;
        const char* reason;
    };
    const uint8_t five = RpcDivertManager::kBlackRoute;
    // Success leaves the reason empty, and a refusal returns no address. The empty vector may hand
    // over a null pointer with length 0, so the length has to be tested before any byte is read.
    for (const Case& c :
         {Case{{five, 0, 0, 0, 10, 0, 0, 5}, 0x0A000005, ""}, Case{{five, 0, 0, 0, 10, 0, 0, 5, 9, 9}, 0x0A000005, ""},
          Case{{five, 0, 0, 0, 10, 0, 0}, std::nullopt, "divert rpc udp buffer length wrong:7"},
          Case{{}, std::nullopt, "divert rpc udp buffer length wrong:0"},
          Case{{4, 0, 0, 0, 10, 0, 0, 5}, std::nullopt, "unknow rpc divert message:4"}}) {
        std::string reason;
        EXPECT_EQ(RpcDivertManager::parseMessage(c.bytes.data(), c.bytes.size(), reason), c.address);
        EXPECT_EQ(reason, c.reason);
    }
}

} // namespace
} // namespace kvproxy
