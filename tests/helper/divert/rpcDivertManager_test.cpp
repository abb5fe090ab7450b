#include "divert/rpcDivertManager.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/BackgroundProcess.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

class RpcDivertManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = kvtest::freeLoopbackPort(true);
        m_endpoint = {"127.0.0.1", m_port};
    }
    void TearDown() override
    {
        Singleton<RpcDivertManager>::instance()->stop();
        m_loop->run_for(std::chrono::milliseconds(20));
    }

    RpcDivertManager::Callback recorder(std::vector<std::string>& into)
    {
        return [&into](uint32_t address, const std::string& action) {
            into.push_back(std::to_string(address) + " " + action);
        };
    }

    void send(const std::vector<uint8_t>& bytes)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        close(fd);
        // A loop that ran out of work stays stopped until restarted.
        m_loop->restart();
        m_loop->run_for(std::chrono::milliseconds(50));
    }

    static std::vector<uint8_t> message(uint32_t type, std::vector<uint8_t> address)
    {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &type, 4);
        bytes.insert(bytes.end(), address.begin(), address.end());
        return bytes;
    }

    uint16_t m_port = 0;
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
    EXPECT_EQ(calls, std::vector<std::string>{std::to_string(0x0A000005) + " local"});
    EXPECT_TRUE(log.contains("add black route:10.0.0.5"));

    send(message(5, {10, 0, 0, 6, 1, 2, 3, 4}));
    EXPECT_EQ(calls.size(), 2u);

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
    receiver->initial(m_loop, m_endpoint, recorder(second));
    send(message(5, {10, 0, 0, 5}));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());

    receiver->stop();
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
        receiver->initial(m_loop, m_endpoint, nullptr);
        EXPECT_FALSE(receiver->running()) << c.address;
        EXPECT_TRUE(log.contains(c.reason)) << c.address << "\n" << log.text();
        receiver->stop();
    }
    // No configuration: nothing happens, nothing is said.
    kvtest::LogCapture log(FarloLog::Debug);
    m_endpoint.address.clear();
    Singleton<RpcDivertManager>::instance()->initial(m_loop, m_endpoint, nullptr);
    EXPECT_FALSE(Singleton<RpcDivertManager>::instance()->running());
    EXPECT_TRUE(log.messages().empty());
}

} // namespace
} // namespace kvproxy
