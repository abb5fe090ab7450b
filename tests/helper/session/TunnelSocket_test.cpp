// The set-up of a stream tunnel's socket before its connect: family, protect function, bind address
// and no-delay, read back from the kernel.
#include "session/TunnelSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "session/TCPHandshake.h"
#include "support/Ipv6Loopback.h"

namespace kvproxy {
namespace {

// Hands a fresh TCPHandshake, a relay endpoint, settings and a flow to setUpTunnelSocket, then
// checks the state of the socket. The local endpoint shows family and bind address, noDelayOn()
// asks for the TCP option, and a recording lambda keeps the descriptor and tag given to the
// protect function. The tests start no connect themselves, so nothing has to listen at the relay
// address.
bool noDelayOn(int fd)
{
    int on = 0;
    socklen_t size = sizeof(on);
    EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    return on != 0;
}

TEST(TunnelSocket, OpensProtectsBindsAndSetsNoDelay)
{
    struct Case {
        const char* name;
        const char* relay;
        const char* bindAddress;
        bool protect;
        const char* divertType; // "local" stays out of the tunnel
        bool noDelay;
    };
    const Case cases[] = {
        {"tunnel flow", "127.0.0.1", "127.0.0.2", true, "tunnel", true},
        {"local flow", "127.0.0.1", "", true, "local", false},
        {"no protect", "127.0.0.1", "127.0.0.3", false, "tunnel", true},
        {"ipv6 relay", "::1", "::1", true, "tunnel", true},
    };
    for (const Case& c : cases) {
        const auto relay = boost::asio::ip::make_address(c.relay);
        // A machine without a usable IPv6 loopback skips this row instead of failing the test.
        if (relay.is_v6() && !kvtest::ipv6LoopbackUsable()) {
            continue;
        }
        boost::asio::io_context io;
        TCPHandshake socket(io, true);
        // No open descriptor is negative, so -1 still standing at the end means the protect
        // function was not called.
        int protectedFd = -1;
        uint8_t protectedTag = 0;
        DirectSocketSettings settings;
        settings.bindAddress = c.bindAddress;
        // Without protect the function stays unset, and the set-up must still open, bind and
        // configure the socket.
        if (c.protect) {
            settings.protect = [&](int fd, uint8_t tag) {
                protectedFd = fd;
                protectedTag = tag;
                return true;
            };
        }
        // The 5 is the tag expected back in protectedTag; the divert type decides whether no-delay
        // is expected.
        const EndPointAdapter flow(0xC0000201, 9, 6, c.divertType, 5, 0); // 192.0.2.1
        setUpTunnelSocket(socket, boost::asio::ip::tcp::endpoint(relay, 4000), settings, flow);
        ASSERT_TRUE(socket.isOpen()) << c.name;
        const auto local = socket.localEndpoint();
        EXPECT_EQ(local.address().is_v6(), relay.is_v6()) << c.name;
        if (*c.bindAddress != '\0') {
            EXPECT_EQ(local.address().to_string(), c.bindAddress) << c.name;
            // The settings name no port, so a non-zero one shows that the kernel assigned it in a
            // real bind.
            EXPECT_NE(local.port(), 0) << c.name;
        } else {
            EXPECT_TRUE(local.address().is_unspecified()) << c.name;
        }
        // Comparing with the native handle proves that the protected descriptor is the one the
        // socket still uses, not one replaced later.
        EXPECT_EQ(protectedFd, c.protect ? socket.nativeHandle() : -1) << c.name;
        EXPECT_EQ(protectedTag, c.protect ? 5 : 0) << c.name;
        EXPECT_EQ(noDelayOn(socket.nativeHandle()), c.noDelay) << c.name;
    }
}

TEST(TunnelSocket, ABindAddressThatIsNoAddressThrows)
{
    boost::asio::io_context io;
    TCPHandshake socket(io, true);
    DirectSocketSettings settings;
    // The relay address below is valid, so the bind text is the only address that can fail to
    // parse.
    settings.bindAddress = "not an address";
    const EndPointAdapter flow(0xC0000201, 9, 6, "tunnel", 0, 0);
    EXPECT_THROW(setUpTunnelSocket(socket, {boost::asio::ip::make_address("127.0.0.1"), 4000}, settings, flow),
                 boost::system::system_error);
}

} // namespace
} // namespace kvproxy
