// The test relay's ports stay its own while it is down for a restart: no test beside it can take
// one, and the relay comes back on each.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/TestRelay.h"

namespace {

// What a plain bind of 127.0.0.1:`port` (as another test's pick makes) gets: 0, or its errno.
int bindError(uint16_t port, bool udp)
{
    const int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int error = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(fd);
    return error;
}

bool connects(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

} // namespace

TEST(RelayPortsHeld, AStoppedRelaysPortsCannotBeTakenAndComeBackWithIt)
{
    kvtest::TestRelayOptions options;
    options.pingPorts = 1;
    kvtest::TestRelay relay(options);
    ASSERT_TRUE(relay.running());
    relay.stop();
    for (const uint16_t port : relay.controlPorts) {
        EXPECT_EQ(bindError(port, false), EADDRINUSE) << port;
        EXPECT_FALSE(connects(port)) << "a stopped relay's port takes connections: " << port;
    }
    EXPECT_EQ(bindError(relay.tcpDataPorts.at(0), false), EADDRINUSE);
    EXPECT_EQ(bindError(relay.udpDataPorts.at(0), true), EADDRINUSE);
    EXPECT_EQ(bindError(relay.pingPorts.at(0), true), EADDRINUSE);
    relay.restart();
    ASSERT_TRUE(relay.running());
    EXPECT_TRUE(connects(relay.controlPorts.at(0)));
    EXPECT_TRUE(connects(relay.tcpDataPorts.at(0)));
}
