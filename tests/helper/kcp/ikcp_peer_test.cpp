// Our core against the test relay's KCP peer (tests/relay/kcp_peer.py, written apart from it) over
// loopback UDP: messages echo back whole, and each side takes the other's duplication count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "helper/kcp/KcpCapture.h"
#include "helper/kcp/KcpMessages.h"
#include "helper/kcp/KcpUdpDriver.h"
#include "kcp/priv/ikcp_cb.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/TestPaths.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

class KcpPythonPeer : public testing::Test {
protected:
    // Starts the echo peer announcing `dup` and returns its UDP port (0 when it did not come up).
    uint16_t startPeer(int dup)
    {
        if (access(kPython, X_OK) != 0) {
            return 0;
        }
        const std::string dir = testing::TempDir();
        m_portFile = dir + "/kcp_peer_port_" + std::to_string(getpid());
        std::filesystem::remove(m_portFile);
        m_peer = std::make_unique<kvtest::BackgroundProcess>(
            std::vector<std::string>{kPython, std::string(kvtest::testSourceDir()) + "/relay/kcp_peer.py", "--listen",
                                     "127.0.0.1:0", "--port-file", m_portFile, "--dup", std::to_string(dup),
                                     "--idle-exit", "20"},
            dir + "/kcp_peer.log");
        uint16_t port = 0;
        kvtest::eventually([&] {
            std::ifstream in(m_portFile);
            return static_cast<bool>(in >> port);
        });
        return port;
    }
    void TearDown() override
    {
        m_peer.reset();
        std::filesystem::remove(m_portFile);
    }

    std::unique_ptr<kvtest::BackgroundProcess> m_peer;
    std::string m_portFile;
};

// Datagrams that arrived twice or more in a row: the peer's repeats.
size_t repeatedArrivals(const std::vector<std::vector<uint8_t>>& arrivals)
{
    size_t repeats = 0;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        repeats += arrivals[i] == arrivals[i - 1] ? 1 : 0;
    }
    return repeats;
}

TEST_F(KcpPythonPeer, EchoesMessagesWholeUnderLossBothWays)
{
    const uint16_t port = startPeer(1);
    if (port == 0) {
        GTEST_SKIP() << "no Python 3 peer";
    }
    kvtest::KcpUdpDriver driver(0x2468ACE0, port);
    ikcp_nodelay(driver.kcp(), 1, 3, 1, 1);
    driver.setLoss(0.10, 7);
    // Fragmented messages (up to four fragments) and single-segment ones.
    const auto messages = kvtest::randomKcpMessages(150, 5000, 99);
    for (const auto& message : messages) {
        ASSERT_TRUE(driver.send(message));
    }
    ASSERT_TRUE(
        driver.runUntil([&] { return driver.messages().size() >= messages.size(); }, kvtest::KcpUdpDriver::kWaitMs))
        << driver.messages().size() << " of " << messages.size();
    EXPECT_EQ(driver.messages(), messages);
}

TEST_F(KcpPythonPeer, ThePeerAdoptsOurCountAndConfirmsIt)
{
    const uint16_t port = startPeer(1);
    if (port == 0) {
        GTEST_SKIP() << "no Python 3 peer";
    }
    kvtest::KcpUdpDriver driver(0x13572468, port);
    ikcp_nodelay(driver.kcp(), 1, 3, 1, 1);
    ikcp_setdup(driver.kcp(), 3);
    ASSERT_TRUE(driver.send({'h', 'i'}));
    ASSERT_TRUE(driver.runUntil([&] { return !driver.messages().empty(); }, kvtest::KcpUdpDriver::kWaitMs));
    ASSERT_TRUE(driver.runUntil([&] { return (driver.kcp()->probe & kvproxy::kcp::kCtlPushPending) == 0; },
                                kvtest::KcpUdpDriver::kWaitMs))
        << "no CTL ACK came";
    // The peer now repeats everything three times: the echo and its acknowledgements.
    ASSERT_TRUE(driver.send({'a', 'g', 'a', 'i', 'n'}));
    ASSERT_TRUE(driver.runUntil([&] { return driver.messages().size() >= 2; }, kvtest::KcpUdpDriver::kWaitMs));
    EXPECT_TRUE(
        driver.runUntil([&] { return repeatedArrivals(driver.arrivals()) >= 4U; }, kvtest::KcpUdpDriver::kWaitMs))
        << repeatedArrivals(driver.arrivals()) << " repeated arrivals";
    EXPECT_EQ(ikcp_getdup(driver.kcp()), 3);
}

TEST_F(KcpPythonPeer, WeAdoptThePeersCountAndStopItsAnnouncement)
{
    const uint16_t port = startPeer(2);
    if (port == 0) {
        GTEST_SKIP() << "no Python 3 peer";
    }
    kvtest::KcpUdpDriver driver(0x0BADF00D, port);
    ikcp_nodelay(driver.kcp(), 1, 3, 1, 1);
    ASSERT_TRUE(driver.send({'x'}));
    ASSERT_TRUE(driver.runUntil([&] { return ikcp_getdup(driver.kcp()) == 2; }, kvtest::KcpUdpDriver::kWaitMs));
    ASSERT_TRUE(driver.runUntil([&] { return !driver.messages().empty(); }, kvtest::KcpUdpDriver::kWaitMs));
    // Our CTL ACK ends the peer's announcement. Once it has left, a message sent after it is echoed
    // only after the peer took the acknowledgement (it reads its socket in order); from that echo on,
    // the peer's flushes (those of a second message's echo among them) carry no CTL PUSH.
    ASSERT_TRUE(driver.runUntil([&] { return (driver.kcp()->probe & kvproxy::kcp::kCtlAckOwed) == 0; },
                                kvtest::KcpUdpDriver::kWaitMs))
        << "our CTL ACK never left";
    ASSERT_TRUE(driver.send({'m', '1'}));
    ASSERT_TRUE(driver.runUntil([&] { return driver.messages().size() >= 2; }, kvtest::KcpUdpDriver::kWaitMs));
    const size_t seen = driver.arrivals().size();
    ASSERT_TRUE(driver.send({'m', '2'}));
    ASSERT_TRUE(driver.runUntil([&] { return driver.messages().size() >= 3; }, kvtest::KcpUdpDriver::kWaitMs));
    for (size_t i = seen; i < driver.arrivals().size(); ++i) {
        for (const auto& seg : kvtest::kcpSegments(driver.arrivals()[i])) {
            EXPECT_NE(seg.header.cmd, IKCP_CMD_CTL_PUSH);
        }
    }
    EXPECT_EQ(ikcp_getdup(driver.kcp()), 2);
}

} // namespace
