/*
 * Feeds a SessionInfoManager known input and compares what it reports: the speed and traffic
 * documents, the session records and the observer count. Each test gets a fresh manager with its
 * fixture, but the limit on the session list comes from the process-wide ClientConfigure, so the
 * fixture resets that before and after each test. Tests that depend on the limit set it before
 * adding sessions. Counter index 1 feeds the send half of the speed document, index 0 the receive
 * half.
 */
#include "management/SessionInfoManager.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

class SessionInfoManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        m_sessions.reset();
    }
    void TearDown() override
    {
        m_sessions.reset();
        Singleton<ClientConfigure>::resetInstance();
    }
    SessionInfoManager m_sessions;
};

struct SpeedCase {
    const char* name;
    uint32_t sent;
    uint32_t received;
    const char* json;
};

class SessionSpeed : public SessionInfoManagerTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SessionSpeed, DocumentOfTheInterval)
{
    const uint32_t sent = GetParam().sent;
    const uint32_t received = GetParam().received;
    m_sessions.addCounter(sent, 1);
    m_sessions.addCounter(received, 0);
    EXPECT_EQ(m_sessions.speedJson(), GetParam().json);
}

// The expected values are half of the added bytes, in units of 1024: 3000000 / 2 = 1500000, and
// 1500000 / 1048576 = 1.43 MB/s. The unit is chosen before rounding, so 2097151 bytes stay just
// under 1 MB/s and print as 1024.00 KB/s.
INSTANTIATE_TEST_SUITE_P(
    Counters, SessionSpeed,
    ::testing::Values(
        SpeedCase{"idle", 0, 0, R"({"send":{"value":"0.00","unit":"KB/s"},"receive":{"value":"0.00","unit":"KB/s"}})"},
        SpeedCase{"threeMegabytesSent", 3000000, 0,
                  R"({"send":{"value":"1.43","unit":"MB/s"},"receive":{"value":"0.00","unit":"KB/s"}})"},
        SpeedCase{"justBelowMegabytes", 2097151, 1,
                  R"({"send":{"value":"1024.00","unit":"KB/s"},"receive":{"value":"0.00","unit":"KB/s"}})"},
        SpeedCase{"megabytesBoundary", 2097152, 0,
                  R"({"send":{"value":"1.00","unit":"MB/s"},"receive":{"value":"0.00","unit":"KB/s"}})"},
        SpeedCase{"gigabytesBoundary", 2147483648u, 3072,
                  R"({"send":{"value":"1.00","unit":"GB/s"},"receive":{"value":"1.50","unit":"KB/s"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionInfoManagerTest, CountersWrapAndResetToZero)
{
    const uint32_t big = 0xFFFFFFFFu;
    const uint32_t two = 2;
    m_sessions.addCounter(big, 0);
    m_sessions.addCounter(two, 0);
    // The 32-bit sum wraps instead of stopping at the top: 4294967295 + 2 leaves 1.
    EXPECT_EQ(m_sessions.speedCounter(0), 1u);
    m_sessions.addCounter(two, 7); // no such counter: ignored
    m_sessions.resetSpeed();
    EXPECT_EQ(m_sessions.speedCounter(0), 0u);
    EXPECT_EQ(m_sessions.speedCounter(1), 0u);
}

TEST_F(SessionInfoManagerTest, BitTorrentDocumentNeedsCountedBytes)
{
    kvtest::LogCapture capture(FarloLog::Debug);
    // Packets without bytes leave the document empty, yet they are kept and show up below as 5 + 1
    // = 6 and 6 + 2 = 8.
    m_sessions.addTraffic(0, 0, 5, 6);
    EXPECT_EQ(m_sessions.btPacketsInfo(), "");
    EXPECT_TRUE(capture.contains("no bt packets info"));
    m_sessions.addTraffic(100, 200, 1, 2);
    EXPECT_EQ(m_sessions.btPacketsInfo(),
              R"({"recvBytesCount":100,"sendBytesCount":200,"recvPkgCount":6,"sendPkgCount":8})");
}

TEST_F(SessionInfoManagerTest, RecordsStayAfterTheirFlowsEndAndTheListStaysBounded)
{
    Singleton<ClientConfigure>::instance()->m_sessionSize = 3;
    const uint32_t address = 0xC6336407;
    // As flow sessions do: nothing but the list holds a record strongly.
    m_sessions.addSession("tunnel", address, 3074, 17, "game.example");
    m_sessions.addSession("local", address, 53, 17, "");
    auto list = m_sessions.getSessionList();
    ASSERT_EQ(list.size(), 2u) << "a record without another owner is still a registered session";
    EXPECT_EQ(list[0]->remoteAddress(), "198.51.100.7");
    EXPECT_EQ(list[0]->sourceAddress(), "");
    EXPECT_EQ(list[0]->protocol(), 17);
    EXPECT_EQ(list[0]->dns(), "game.example");

    // More sessions than the configured size: the oldest go.
    for (int i = 0; i < 5; ++i) {
        m_sessions.addSession("tunnel", address, static_cast<uint16_t>(1000 + i), 17, "");
    }
    list = m_sessions.getSessionList();
    // Two earlier records and five new ones make seven; the limit of 3 leaves ports 1002, 1003 and
    // 1004, oldest first.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.back()->remotePort(), 1004);
    EXPECT_EQ(list.front()->remotePort(), 1002);
}

TEST_F(SessionInfoManagerTest, ResetEmptiesEverything)
{
    struct Counting : Observer {
        void update() override {}
    } observer;
    m_sessions.attach(&observer);
    // Attaching the same observer again counts again. The observer is a local that dies before the
    // fixture's manager, so its pointers have to be dropped within this test.
    m_sessions.attach(&observer);
    Singleton<ClientConfigure>::instance()->m_sessionSize = 10;
    // The record is held until the test ends: the list must be empty after the reset even while a
    // record has another owner.
    auto record = m_sessions.addSession("tunnel", 1, 1, 6, "");
    const uint32_t bytes = 5000;
    m_sessions.addCounter(bytes, 1);
    m_sessions.addTraffic(1, 1, 1, 1);
    EXPECT_EQ(m_sessions.observerCount(), 2u);
    m_sessions.reset();
    EXPECT_EQ(m_sessions.observerCount(), 0u);
    EXPECT_TRUE(m_sessions.getSessionList().empty());
    EXPECT_EQ(m_sessions.btPacketsInfo(), "");
    EXPECT_EQ(m_sessions.speedJson(),
              R"({"send":{"value":"0.00","unit":"KB/s"},"receive":{"value":"0.00","unit":"KB/s"}})");
}

} // namespace
} // namespace kvproxy
