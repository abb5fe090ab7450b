// The multi-link ping line's switch to the basic flow when the new socket cannot reach the relay
// (the network change that asked for the switch took the route away): the old socket and its
// receive are gone, so the line's session ends at once instead of going silent for good.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "common/ClientConfigure.h"
#include "helper/session/RecordingSession.h"
#include "ping/multilink/MultiLinkUdpPing.h"
#include "support/NetNamespace.h"

namespace kvtest {
namespace {

TEST(MultiLinkPingSwitchNetns, ASwitchWhoseSocketCannotConnectEndsTheLine)
{
    KV_REQUIRE_NETNS();
    NetNamespace client("mlpc");
    NetNamespace relay("mlpr");
    ASSERT_TRUE(client.valid() && relay.valid());
    VethPair link(client, "10.77.4.1/24", relay, "10.77.4.2/24");
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
    client.runInside([&] {
        boost::asio::io_context io;
        auto ping = std::make_shared<kvproxy::MultiLinkUdpPing>();
        // 10.77.4.2:9950 over the link: a datagram connect sends nothing.
        ping->init(io, std::make_shared<kvproxy::EndPointAdapter>(0x0A4D0402, 9950, 17, "tunnel", 0, 0));
        auto session = std::make_shared<RecordingSession>();
        ping->setSession(session);
        io.poll();
        ASSERT_EQ(session->cancels, 0);

        client.execOrFail({"ip", "addr", "flush", "dev", link.nameA()}); // no route to the relay now
        ping->switchBasicFlow(true);
        io.poll(); // the old socket's ended receive
        EXPECT_EQ(session->cancels, 1) << "the line went on without a socket to hear its replies on";
        ping->close();
    });
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvtest
