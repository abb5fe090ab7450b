// The listeners' stream inputs (hand-over, hook, HTTP filter, redirect) each log their own lines:
// on a real loopback connection whose client reads nothing, a write the socket takes only in part
// says the rest goes next, and relay bytes for a closed input are refused with that input's line.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "helper/session/RecordingSession.h"
#include "http/HttpTcp.h"
#include "redirect/HookTcp.h"
#include "redirect/RedirectTcp.h"
#include "rpc/RpcTcp.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

using kvproxy::StreamInput;

struct TextsCase {
    const char* name;
    std::function<std::shared_ptr<StreamInput>()> make;
    const char* partial; // the line of a write cut short
    const char* refused; // the line of 5 relay bytes for a closed input
};

class StreamInputTexts : public ::testing::TestWithParam<TextsCase> {};

TEST_P(StreamInputTexts, ACutWriteAndASendAfterCloseAreLoggedInTheInputsOwnWords)
{
    LogCapture log;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(acceptor.local_endpoint().port());
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    auto accepted = std::make_shared<boost::asio::ip::tcp::socket>(io);
    acceptor.accept(*accepted);
    accepted->set_option(boost::asio::socket_base::send_buffer_size(small));

    const std::shared_ptr<StreamInput> input = GetParam().make();
    input->setSocket(accepted);
    // Far more than both socket buffers hold: the client reads nothing.
    EXPECT_EQ(input->sendMsg(bufferOf(std::vector<uint8_t>(1 << 20, 'x')), nullptr), 1U << 20);
    for (int round = 0; round < 200 && !log.contains(GetParam().partial); ++round) {
        io.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(log.contains(GetParam().partial)) << log.text();

    input->close();
    EXPECT_EQ(input->sendMsg(bufferOf({'h', 'e', 'l', 'l', 'o'}), nullptr), 0U);
    EXPECT_TRUE(log.contains(GetParam().refused)) << log.text();
    ::close(client);
}

INSTANTIATE_TEST_SUITE_P(Listeners, StreamInputTexts,
                         ::testing::Values(TextsCase{"handOver", [] { return std::make_shared<kvproxy::RpcTcp>(); },
                                                     "rpc async send message is not finish, send rest:",
                                                     "send message(length:5) rpc tcp failed, rpc tcp is close"},
                                           TextsCase{"hook", [] { return std::make_shared<kvproxy::HookTcp>(); },
                                                     "nfs async send message is not finish, send rest:",
                                                     "hook send tcp message(length:5) failed, hook tcp is close"},
                                           TextsCase{"httpFilter", [] { return std::make_shared<kvproxy::HttpTcp>(); },
                                                     "rpc async send message is not finish, send rest:",
                                                     "send message(length:5) rpc tcp failed, rpc tcp is close"},
                                           TextsCase{"redirect",
                                                     [] { return std::make_shared<kvproxy::RedirectTcp>(); },
                                                     "nfs async send message is not finish, send rest:",
                                                     "send message(length:5) redirect tcp failed, rpc tcp is close"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
