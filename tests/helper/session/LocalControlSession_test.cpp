// The direct path's control object on loopback: TCP and UDP flows get direct outputs that reach
// their echo servers, ICMP gets none, every socket passes the protect function, and a bind
// address the machine does not have leaves the flow without an output instead of half-made.
#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/session/RecordingSession.h"
#include "session/LocalControlSession.h"
#include "support/EchoServers.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;

class LocalControlSessionTest : public ::testing::Test {
protected:
    void SetUp() override { kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance(); }
    // Later tests of the process bind nothing: the probes and tunnels read the local address too.
    void TearDown() override { kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance(); }

    std::shared_ptr<kvproxy::LocalControlSession> make()
    {
        auto control = std::make_shared<kvproxy::LocalControlSession>(io, [this](int fd, uint8_t tag) {
            protectedTags.push_back(tag);
            return fd >= 0;
        });
        control->updateBindAddress();
        return control;
    }
    std::shared_ptr<RecordingSession> bind(const std::shared_ptr<kvproxy::OutputTransportBase>& output)
    {
        auto flow = std::make_shared<RecordingSession>();
        flow->output = output;
        output->setSession(flow);
        outputs.push_back(output);
        return flow;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::vector<uint8_t> protectedTags;
    std::vector<std::shared_ptr<kvproxy::OutputTransportBase>> outputs;
};

TEST_F(LocalControlSessionTest, TcpAndUdpFlowsLeaveDirectlyAndIcmpHasNoPath)
{
    TcpEchoServer tcpTarget("hi");
    UdpEchoServer udpTarget;
    auto control = make();
    EndPointAdapter tcpFirst(0x7F000001, tcpTarget.port(), 6, "local", 3, 0);
    EndPointAdapter udpFirst(0x7F000001, udpTarget.port(), 17, "local", 4, 0);
    EndPointAdapter icmpFirst(0x7F000001, 0, 1, "local", 0, 0);
    EndPointAdapter second(0x0A000002, 1000, 6, "local", 0, 0);
    auto tcp = bind(control->createTcpSession(tcpFirst, second));
    auto udp = bind(control->createUdpSession(udpFirst, second));
    EXPECT_EQ(control->createIcmpSession(icmpFirst, second), nullptr);
    // The UDP socket is kept out of the tunnel; the TCP one, toward a loopback listener, is not:
    // bound to the primary interface it could not reach it.
    EXPECT_EQ(protectedTags, (std::vector<uint8_t>{4}));

    ASSERT_TRUE(runUntil(*io, [&] { return tcp->inputStarts > 0; }));
    ASSERT_EQ(tcp->output.lock()->sendMsg(bufferOf({'a', 'b'}), nullptr), 2u);
    ASSERT_TRUE(runUntil(*io, [&] { return tcp->received.size() >= 4; }));
    EXPECT_EQ(tcp->received, (std::vector<uint8_t>{'h', 'i', 'a', 'b'}));

    ASSERT_GT(udp->output.lock()->sendMsg(bufferOf({1, 2, 3}), nullptr), 0u);
    ASSERT_TRUE(runUntil(*io, [&] { return !udp->deliveries.empty(); }));
    EXPECT_EQ(udp->deliveries[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
    for (auto& output : outputs) {
        output->close();
    }
}

TEST_F(LocalControlSessionTest, ABindAddressTheMachineLacksGivesNoOutput)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_localaddress = "192.0.2.55";
    auto control = make();
    EndPointAdapter first(0x7F000001, 9, 6, "local", 0, 0);
    EndPointAdapter second(0x0A000002, 1000, 6, "local", 0, 0);
    EXPECT_EQ(control->createTcpSession(first, second), nullptr);
    first.setTransportProtocol(17);
    EXPECT_EQ(control->createUdpSession(first, second), nullptr);
}

} // namespace
} // namespace kvtest
