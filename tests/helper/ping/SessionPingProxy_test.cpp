// The local side of a ping line, against a stand-in session whose output takes or refuses each
// datagram: what the output refuses waits in order and goes out first, replies reach the handler
// with the line's name, and a line whose session is gone queues nothing.
#include <gtest/gtest.h>

#include <deque>

#include "helper/session/RecordingSession.h"
#include "ping/SessionPingProxy.h"

namespace kvtest {

namespace {

using kvproxy::BufferPtr;
using proxyPing::SessionPingProxy;

// An output that takes a datagram when its next answer says so (true), or refuses it.
class ScriptedSession : public kvproxy::Session {
public:
    size_t sendToOutput(const BufferPtr& buffer, const std::shared_ptr<kvproxy::EndPointAdapter>&) override
    {
        const bool take = answers.empty() ? true : answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        if (!take) {
            return 0;
        }
        sent.emplace_back(reinterpret_cast<const char*>(buffer->data()), buffer->size());
        return buffer->size();
    }
    void inspectUdpUpload(const BufferPtr&, const std::shared_ptr<kvproxy::EndPointAdapter>&) override {}

    std::deque<bool> answers;
    std::vector<std::string> sent;
};

BufferPtr text(const std::string& value)
{
    return bufferOf(std::vector<uint8_t>(value.begin(), value.end()));
}

class SessionPingProxyTest : public ::testing::Test {
protected:
    std::shared_ptr<SessionPingProxy> make(const std::string& line)
    {
        auto proxy =
            std::make_shared<SessionPingProxy>(io, line, [this](const BufferPtr& buffer, const std::string& name) {
                replies.emplace_back(name + ":" +
                                     std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size()));
            });
        proxy->setSession(session);
        proxy->setDivertType(line);
        return proxy;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
    std::vector<std::string> replies;
};

TEST_F(SessionPingProxyTest, RefusedPingsWaitAndLeaveInOrder)
{
    auto proxy = make("tunnel");
    session->answers = {false};
    EXPECT_EQ(proxy->uploadUdp(text("100"), nullptr), 0u);
    EXPECT_EQ(proxy->queued(), 1u);
    // The next ping goes out behind the waiting one; a refusal on the way stops the walk.
    session->answers = {true, false};
    EXPECT_EQ(proxy->uploadUdp(text("200"), nullptr), 0u);
    EXPECT_EQ(session->sent, std::vector<std::string>{"100"});
    EXPECT_EQ(proxy->queued(), 1u);
    session->answers = {false};
    proxy->uploadUdp(text("300"), nullptr);
    EXPECT_EQ(proxy->queued(), 2u);
    // The output connected: the queue drains, oldest first.
    proxy->startRead();
    EXPECT_EQ(session->sent, (std::vector<std::string>{"100", "200", "300"}));
    EXPECT_EQ(proxy->queued(), 0u);
}

TEST_F(SessionPingProxyTest, RepliesReachTheHandlerWithTheLineName)
{
    auto proxy = make("local");
    proxy->sendMsg(text("4711"), nullptr);
    proxy->sendMsg(text(""), nullptr);
    EXPECT_EQ(replies, std::vector<std::string>{"local:4711"});
}

TEST_F(SessionPingProxyTest, ALineWithoutItsSessionQueuesNothing)
{
    auto proxy = make("tunnel");
    session.reset();
    EXPECT_EQ(proxy->uploadUdp(text("100"), nullptr), 0u);
    EXPECT_EQ(proxy->queued(), 0u);
}

} // namespace

} // namespace kvtest
