// A protected socket leaves through the primary interface although a more specific route would
// take its destination elsewhere (as the tunnel's routes would).
#include "netconf/SocketProtect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include <string>

#include "support/NetNamespace.h"

namespace kvproxy {
namespace {

constexpr uint16_t kPort = 40777;

bool sendFromInside(const kvtest::NetNamespace& ns, bool protect, std::string& error)
{
    bool sent = false;
    ns.runInside([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (protect && !protectSocket(fd, error)) {
            close(fd);
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        inet_pton(AF_INET, "1.2.3.4", &to.sin_addr);
        sent = sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
        close(fd);
    });
    return sent;
}

bool received(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 500) != 1) {
        return false;
    }
    char byte;
    return recv(fd, &byte, 1, 0) == 1;
}

TEST(SocketProtectNetns, BoundToThePrimaryInterface)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace ns("sp");
    kvtest::NetNamespace peer("spp");
    kvtest::NetNamespace sink("sps");
    kvtest::VethPair veth(ns, "10.220.0.1/24", peer, "10.220.0.2/24");
    // A namespace holds one pair's first end; this pair has its second end here.
    kvtest::VethPair elsewhere(sink, "10.221.0.2/24", ns, "10.221.0.1/24");
    peer.execOrFail({"ip", "addr", "add", "1.2.3.4/32", "dev", "lo"});
    // 1.2.3.0/24 goes to a namespace that does not have the address (where a tunnel would take
    // it); the default route is the primary interface.
    ns.execOrFail({"ip", "route", "add", "1.2.3.0/24", "via", "10.221.0.2"});

    std::string error;
    EXPECT_FALSE(sendFromInside(ns, true, error)) << "no default route, nothing to bind to";
    EXPECT_EQ("no default route", error);
    ns.execOrFail({"ip", "route", "add", "default", "via", "10.220.0.2"});

    int listener = -1;
    peer.runInside([&] {
        listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kPort);
        inet_pton(AF_INET, "1.2.3.4", &at.sin_addr);
        ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at));
    });
    ASSERT_GE(listener, 0);

    EXPECT_TRUE(sendFromInside(ns, false, error));
    EXPECT_FALSE(received(listener)) << "unprotected, the packet follows the specific route";
    EXPECT_TRUE(sendFromInside(ns, true, error)) << error;
    EXPECT_TRUE(received(listener)) << "protected, it leaves through the primary interface";
    close(listener);
}

// The interface a socket is bound to (SO_BINDTODEVICE), empty when none.
std::string boundInterface(int fd)
{
    char name[64] = {};
    socklen_t size = sizeof name;
    if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &size) != 0) {
        return "error";
    }
    return std::string(name, strnlen(name, size));
}

// What the protector binds a fresh socket to inside `ns`, or "refused: <reason>".
std::string protectedInterface(const kvtest::NetNamespace& ns, SocketProtector& protector)
{
    std::string result;
    ns.runInside([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        std::string error;
        result = protector.protect(fd, error) ? boundInterface(fd) : "refused: " + error;
        close(fd);
    });
    return result;
}

TEST(SocketProtectNetns, ProtectorKeepsTheInterfaceUntilTheNetworkChanges)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace ns("spc");
    kvtest::NetNamespace first("spc1");
    kvtest::NetNamespace second("spc2");
    // Veth names follow the namespace of each end, so `ns` holds one pair's first end and the
    // other pair's second end.
    kvtest::VethPair toSecond(ns, "10.223.0.1/24", second, "10.223.0.2/24");
    kvtest::VethPair toFirst(first, "10.222.0.2/24", ns, "10.222.0.1/24");
    SocketProtector protector;

    EXPECT_EQ("refused: no default route", protectedInterface(ns, protector));
    ns.execOrFail({"ip", "route", "add", "default", "via", "10.222.0.2"});
    EXPECT_EQ(toFirst.nameB(), protectedInterface(ns, protector));

    // The default route moves; until the change is reported the kept interface is used (no
    // routing table read per socket), afterwards the new one.
    ns.execOrFail({"ip", "route", "replace", "default", "via", "10.223.0.2"});
    EXPECT_EQ(toFirst.nameB(), protectedInterface(ns, protector));
    protector.networkChanged();
    EXPECT_EQ(toSecond.nameA(), protectedInterface(ns, protector));

    // The kept interface disappears before any report: the binding fails, so the protector
    // looks the default route up again instead of refusing every socket.
    ns.execOrFail({"ip", "route", "replace", "default", "via", "10.222.0.2"});
    ns.execOrFail({"ip", "link", "del", toSecond.nameA()});
    EXPECT_EQ(toFirst.nameB(), protectedInterface(ns, protector));
}

} // namespace
} // namespace kvproxy
