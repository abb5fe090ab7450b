// The listeners' stream inputs (hand-over, hook, HTTP filter, redirect) each log their own lines,
// each at its own level: on a real loopback connection whose client reads nothing, a write the
// socket takes only in part says the rest goes next, the client's end of stream is logged as a
// failed read, and relay bytes or client bytes for a closed input are refused with that input's
// line.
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
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

using kvproxy::StreamInput;

// A line as logged: its level's name and its text (up to its first varying part).
struct Line {
    const char* level;
    const char* text;
};

::testing::AssertionResult logged(const LogCapture& log, const Line& line)
{
    const std::string all = log.text();
    if (all.find(std::string("] [") + line.level + "] " + line.text) != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no " << line.level << " line \"" << line.text << "\" in:\n" << all;
}

// A loopback connection whose client reads nothing (small buffers on both sides); the accepted
// socket for the input.
struct Connection {
    Connection()
    {
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(acceptor.local_endpoint().port());
        EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        acceptor.accept(*accepted);
        accepted->set_option(boost::asio::socket_base::send_buffer_size(small));
    }
    ~Connection() { ::close(client); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs the loop until `line` is logged (or the bound of a wait for what is sure to come passed).
    void runUntil(const LogCapture& log, const Line& line)
    {
        for (const auto end = std::chrono::steady_clock::now() + kLoadedWait;
             !logged(log, line) && std::chrono::steady_clock::now() < end;) {
            io.run_for(std::chrono::milliseconds(10));
        }
    }

    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    std::shared_ptr<boost::asio::ip::tcp::socket> accepted = std::make_shared<boost::asio::ip::tcp::socket>(io);
    int client = -1;
};

struct TextsCase {
    const char* name;
    std::function<std::shared_ptr<StreamInput>()> make;
    Line partial;  // a write cut short
    Line readEnd;  // the client ended its stream while the input read
    Line refused;  // 5 relay bytes for a closed input
    Line released; // client bytes for a closed input
};

class StreamInputTexts : public ::testing::TestWithParam<TextsCase> {};

TEST_P(StreamInputTexts, EachEventIsLoggedInTheInputsOwnWordsAndLevel)
{
    LogCapture log;
    Connection connection;
    const TextsCase& texts = GetParam();
    const std::shared_ptr<StreamInput> input = texts.make();
    input->setSocket(connection.accepted);
    // Far more than both socket buffers hold: the client reads nothing.
    EXPECT_EQ(input->sendMsg(bufferOf(std::vector<uint8_t>(1 << 20, 'x')), nullptr), 1U << 20);
    connection.runUntil(log, texts.partial);
    EXPECT_TRUE(logged(log, texts.partial));

    auto session = std::make_shared<RecordingSession>();
    input->setSession(session);
    input->startRead();
    ::shutdown(connection.client, SHUT_WR);
    connection.runUntil(log, texts.readEnd);
    EXPECT_TRUE(logged(log, texts.readEnd));

    input->close();
    EXPECT_EQ(input->sendMsg(bufferOf({'h', 'e', 'l', 'l', 'o'}), nullptr), 0U);
    EXPECT_TRUE(logged(log, texts.refused));
    EXPECT_EQ(input->uploadTcp(bufferOf({'h', 'i'}), nullptr), 0U);
    EXPECT_TRUE(logged(log, texts.released));
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, StreamInputTexts,
    ::testing::Values(TextsCase{"handOver",
                                [] { return std::make_shared<kvproxy::RpcTcp>(); },
                                {"debug", "rpc async send message is not finish, send rest:"},
                                {"debug", "rpc tcp read message failed, error:2 message:End of file"},
                                {"debug", "send message(length:5) rpc tcp failed, rpc tcp is close"},
                                {"error", "rpc up load tcp message failed, share session is released"}},
                      TextsCase{"hook",
                                [] { return std::make_shared<kvproxy::HookTcp>(); },
                                {"debug", "nfs async send message is not finish, send rest:"},
                                {"debug", "hook tcp read message failed, error:2 message:End of file length:0"},
                                {"debug", "hook send tcp message(length:5) failed, hook tcp is close"},
                                {"debug", "hook up load tcp message failed, share session is released"}},
                      TextsCase{"httpFilter",
                                [] { return std::make_shared<kvproxy::HttpTcp>(); },
                                {"debug", "rpc async send message is not finish, send rest:"},
                                {"debug", "rpc tcp read message failed, error:2 message:End of file"},
                                {"debug", "send message(length:5) rpc tcp failed, rpc tcp is close"},
                                {"error", "rpc up load tcp message failed, share session is released"}},
                      TextsCase{"redirect",
                                [] { return std::make_shared<kvproxy::RedirectTcp>(); },
                                {"debug", "nfs async send message is not finish, send rest:"},
                                {"debug", "redirect tcp read message failed, error:2 message:End of file"},
                                {"error", "send message(length:5) redirect tcp failed, rpc tcp is close"},
                                {"error", "redirect up load tcp message failed, share session is released"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two inputs that open with a header of their own say in their own words that the client's
// stream ended inside it.
struct HeaderCutCase {
    const char* name;
    std::function<void(const std::shared_ptr<boost::asio::ip::tcp::socket>&)> start;
    Line cut;
};

class StreamInputHeaderCut : public ::testing::TestWithParam<HeaderCutCase> {};

TEST_P(StreamInputHeaderCut, AStreamEndingInsideTheHeaderIsLoggedInTheInputsOwnWords)
{
    LogCapture log;
    Connection connection;
    GetParam().start(connection.accepted);
    ASSERT_EQ(::send(connection.client, "abc", 3, 0), 3);
    ::shutdown(connection.client, SHUT_WR);
    connection.runUntil(log, GetParam().cut);
    EXPECT_TRUE(logged(log, GetParam().cut));
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, StreamInputHeaderCut,
    ::testing::Values(HeaderCutCase{"handOver",
                                    [](const auto& socket) {
                                        auto input = std::make_shared<kvproxy::RpcTcp>();
                                        input->start(socket, kvproxy::RpcTcp::SetupCallback());
                                    },
                                    {"error", "rpc tcp server bind request recv message failed, buffer size:3"}},
                      HeaderCutCase{"httpFilter",
                                    [](const auto& socket) {
                                        auto input = std::make_shared<kvproxy::HttpTcp>();
                                        input->startWithHeader(socket, kvproxy::HttpTcp::HeaderCallback());
                                    },
                                    {"error", "http tcp server bind request recv message failed, buffer size:3"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
