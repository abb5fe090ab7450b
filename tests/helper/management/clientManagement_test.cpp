/*
 * Checks the answer clientManagement gives when asked for the session list. The tests put records
 * in the SessionInfoManager singleton, call showClientSessionList with a callback in place of a
 * real send, and look at the datagrams handed to it: one serialized list, then a single 0xFF byte
 * as end marker. Both singletons are shared by the whole process, so the fixture resets them
 * before and after each test.
 */
#include "management/clientManagement.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "management/SessionInfoManager.h"
#include "support/Command.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

// Decodes protocol-buffer bytes with protoc, which knows nothing of our message definitions.
std::string decodeRaw(const std::string& bytes)
{
    // mkstemp writes the chosen name over the six X's, so this must be a writable array, and it
    // names the real file only after that call.
    char path[] = "/tmp/kv-management-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const kvtest::CommandResult result = kvtest::runCommand({"sh", "-c", std::string("protoc --decode_raw < ") + path});
    unlink(path);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

class ClientManagementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        Singleton<SessionInfoManager>::instance()->reset();
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        config->m_sessionSize = 100;
    }
    void TearDown() override
    {
        Singleton<SessionInfoManager>::instance()->reset();
        Singleton<ClientConfigure>::resetInstance();
    }

    // Each call of the callback is one datagram, kept in order and copied by its size, so zero
    // bytes inside it survive.
    std::vector<std::string> answer()
    {
        std::vector<std::string> datagrams;
        clientManagement::getInstance()->showClientSessionList([&](const uint8_t* data, size_t size) {
            datagrams.emplace_back(reinterpret_cast<const char*>(data), size);
        });
        return datagrams;
    }
};

TEST_F(ClientManagementTest, SessionListThenTheEndMarker)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->m_mtu = 1400;
    config->m_natOpen = true;
    SessionInfoManager* sessions = Singleton<SessionInfoManager>::instance();
    auto first = sessions->addSession("tunnel", 0xC6336407, 3074, 17, "game.example");
    auto second = sessions->addSession("local", 0xCB007105, 443, 47, "");
    const std::vector<std::string> datagrams = answer();
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[1], "\xFF");
    const std::string decoded = decodeRaw(datagrams[0]);
    // Field order and names of the record: 1 proto, 2 dstAddress, 3 srcAddress, 4 area,
    // 5 connectTime, 6 natOpen, 7 mtu, 8 dnsInfo; empty values are not written.
    const std::string time1 = std::to_string(first->connectTime());
    const std::string time2 = std::to_string(second->connectTime());
    // Protocol 47 has no name here and appears as a number. No source was set, which gives an
    // empty address and port 0, written ":0". Fields 6 and 7 come from the configuration, the same
    // for both records; the second one's empty dns leaves out field 8.
    EXPECT_EQ(decoded, "1 {\n  1: \"UDP\"\n  2: \"198.51.100.7:3074\"\n  3: \":0\"\n  4: \"tunnel\"\n  5: " + time1 +
                           "\n  6: 1\n  7: 1400\n  8: \"game.example\"\n}\n"
                           "1 {\n  1: \"47\"\n  2: \"203.0.113.5:443\"\n  3: \":0\"\n  4: \"local\"\n  5: " +
                           time2 + "\n  6: 1\n  7: 1400\n}\n");
}

TEST_F(ClientManagementTest, NoSessionsGiveAnEmptyDatagramAndTheMarker)
{
    // An empty list serializes to zero bytes, yet it is still sent ahead of the marker.
    EXPECT_EQ(answer(), (std::vector<std::string>{"", "\xFF"}));
}

TEST_F(ClientManagementTest, FailedSendEndsTheAnswerWithoutTheMarker)
{
    Singleton<SessionInfoManager>::instance()->addSession("tunnel", 1, 1, 6, "");
    kvtest::LogCapture capture(FarloLog::Debug);
    int sends = 0;
    clientManagement::getInstance()->showClientSessionList([&](const uint8_t*, size_t) {
        ++sends;
        // The exception must not leave showClientSessionList: its text is logged and the marker is
        // not sent, so the count stays at 1 instead of 2.
        throw std::runtime_error("Message too long");
    });
    EXPECT_EQ(sends, 1);
    EXPECT_TRUE(capture.contains("show client session list failed, error:Message too long"));
}

TEST(ProtocolName, KnownNamesElseTheNumber)
{
    EXPECT_EQ(protocolName(1), "ICMP");
    EXPECT_EQ(protocolName(6), "TCP");
    EXPECT_EQ(protocolName(17), "UDP");
    EXPECT_EQ(protocolName(47), "47");
    EXPECT_EQ(protocolName(0), "0");
}

} // namespace
} // namespace kvproxy
