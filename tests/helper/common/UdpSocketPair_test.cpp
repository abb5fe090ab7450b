#include "common/UdpSocketPair.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

bool sendAndReceive(int from, int to, char byte)
{
    if (send(from, &byte, 1, 0) != 1) {
        return false;
    }
    char got = 0;
    return recv(to, &got, 1, 0) == 1 && got == byte;
}

TEST(UdpSocketPair, ConnectedBothWays)
{
    const int64_t pair = createConnectedUdpSocketPair();
    ASSERT_NE(-1, pair);
    const int a = socketPairFirst(pair);
    const int b = socketPairSecond(pair);
    EXPECT_TRUE(sendAndReceive(a, b, 'x'));
    EXPECT_TRUE(sendAndReceive(b, a, 'y'));
    close(a);
    close(b);
}

// A connected pair filters by the peer's address and port; a socket that could bind the peer's
// port beside it (address reuse on both) would pass that filter.
TEST(UdpSocketPair, NoOtherSocketCanBindAPortOfThePair)
{
    const int64_t pair = createConnectedUdpSocketPair();
    ASSERT_NE(-1, pair);
    for (const int member : {socketPairFirst(pair), socketPairSecond(pair)}) {
        sockaddr_in addr{};
        socklen_t length = sizeof addr;
        ASSERT_EQ(0, getsockname(member, reinterpret_cast<sockaddr*>(&addr), &length));
        const int other = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        EXPECT_NE(0, bind(other, reinterpret_cast<sockaddr*>(&addr), length));
        close(other);
        close(member);
    }
}

TEST(UdpSocketPair, OneWayAcceptsAnyLocalSender)
{
    const int64_t pair = createUdpSocketPair();
    ASSERT_NE(-1, pair);
    const int a = socketPairFirst(pair);
    const int b = socketPairSecond(pair);
    EXPECT_TRUE(sendAndReceive(a, b, 'x'));
    // A third socket can reach the second, which a connected socket would refuse.
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    ASSERT_EQ(0, getsockname(b, reinterpret_cast<sockaddr*>(&addr), &length));
    const int other = socket(AF_INET, SOCK_DGRAM, 0);
    const char byte = 'z';
    ASSERT_EQ(1, sendto(other, &byte, 1, 0, reinterpret_cast<sockaddr*>(&addr), length));
    char got = 0;
    EXPECT_EQ(1, recv(b, &got, 1, 0));
    EXPECT_EQ('z', got);
    close(other);
    close(a);
    close(b);
}

} // namespace
} // namespace kvproxy
