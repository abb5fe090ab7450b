// The redirect listener's UDP input says in its own words, at error level, why a datagram went
// nowhere: an answer for an input already closed, no answer to send, and a client datagram with
// no session to take it. Each goes nowhere (0 bytes).
#include "redirect/RedirectUdp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "client/EndPointAdapter.h"
#include "helper/session/RecordingSession.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

using kvproxy::RedirectUdp;

struct DroppedCase {
    const char* name;
    std::function<size_t(RedirectUdp&)> act;
    const char* line; // the error line
};

class RedirectUdpDrops : public ::testing::TestWithParam<DroppedCase> {};

TEST_P(RedirectUdpDrops, ADatagramThatGoesNowhereIsLoggedInTheInputsOwnWords)
{
    LogCapture log;
    boost::asio::io_context io;
    auto socket = std::make_shared<RedirectUdp::Socket>(
        io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    auto sender = std::make_shared<boost::asio::ip::udp::endpoint>(socket->local_endpoint());
    auto destination = std::make_shared<kvproxy::EndPointAdapter>(0x7F000001, 53, 17, "tunnel", 0, 0);
    RedirectUdp input(socket, sender, destination, nullptr);
    EXPECT_EQ(GetParam().act(input), 0U);
    EXPECT_NE(log.text().find(std::string("] [error] ") + GetParam().line), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Redirect, RedirectUdpDrops,
    ::testing::Values(DroppedCase{"answerAfterClose",
                                  [](RedirectUdp& input) {
                                      input.close();
                                      return input.sendMsg(bufferOf({1, 2, 3}), nullptr);
                                  },
                                  "send message redirect udp failed, redirect udp is closed"},
                      DroppedCase{"noAnswer", [](RedirectUdp& input) { return input.sendMsg(nullptr, nullptr); },
                                  "redirect udp buffer is nullptr"},
                      DroppedCase{"noSession",
                                  [](RedirectUdp& input) {
                                      return input.uploadUdp(bufferOf({1, 2, 3}), nullptr);
                                  },
                                  "redirect up load udp message failed, share session is released"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
