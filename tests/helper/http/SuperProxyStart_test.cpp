#include "http/SuperProxyStart.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace kvproxy {
namespace {

TEST(SuperProxyStart, AllocatesConsecutivePortsFrom49252)
{
    kvtest::LogCapture capture;
    SuperProxyStart controller;
    EXPECT_TRUE(controller.allocatePorts(2));
    EXPECT_EQ(controller.firstPort(), 49252);
    EXPECT_EQ(controller.secondPort(), 49253);

    // 49252..65534 holds 16283 ports; asking for more fails and keeps the ports held.
    EXPECT_FALSE(controller.allocatePorts(16284));
    EXPECT_EQ(controller.firstPort(), 49252);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"filter proxy start failed: `Available Tcp Port were empty!`"});
    EXPECT_TRUE(controller.allocatePorts(16283));
}

} // namespace
} // namespace kvproxy
