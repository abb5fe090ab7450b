// The multiplexed tunnel's query from the engine thread: it waits for the tunnel thread a bounded
// time only, so a busy or stopping tunnel never holds the engine thread, and a tunnel that is not
// running answers no at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <boost/asio/post.hpp>

#include "udptunnel/UdpTunnel.h"

namespace kvtest {
namespace {

using kvproxy::UdpTunnel;

TEST(UdpTunnelQuery, WaitsBoundedAndAnswersNoOnceStopped)
{
    std::shared_ptr<UdpTunnel> tunnel = UdpTunnel::instance();
    UdpTunnel::addUser();
    tunnel->init();
    ASSERT_TRUE(tunnel->running());
    EXPECT_FALSE(tunnel->invokeSync("guid", "127.0.0.1")) << "no pooled connection exists";

    // The tunnel thread is held up by a long task: the query gives up instead of waiting for it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<boost::asio::io_context> io = tunnel->getIoContext();
    ASSERT_TRUE(io);
    boost::asio::post(*io, [released] { released.wait(); });
    std::future<bool> query = std::async(std::launch::async, [&] { return tunnel->invokeSync("guid", "127.0.0.1"); });
    const std::future_status status = query.wait_for(std::chrono::seconds(10));
    release.set_value();
    ASSERT_EQ(status, std::future_status::ready) << "the query waits for a busy tunnel without bound";
    EXPECT_FALSE(query.get());

    // Stopped: the query answers no without reaching for the tunnel thread.
    UdpTunnel::releaseUser();
    ASSERT_FALSE(tunnel->running());
    std::future<bool> stopped = std::async(std::launch::async, [&] { return tunnel->invokeSync("guid", "127.0.0.1"); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(stopped.get());
}

} // namespace
} // namespace kvtest
