// The owner of a local peer's socket, as the kernel's socket table names it: the user whose
// process made the socket, for TCP (the connection's other end) and UDP (every socket that could
// have sent from the sender's address and port); nobody at all once that socket is closed,
// although the kernel still keeps a stand-in for a closed TCP connection, which it reports as
// root's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/socket/LocalSocketOwner.h"
#include "support/DropPrivileges.h"
#include "support/Ipv6Loopback.h"

namespace kvtest {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kDaemon = 1;

struct Fd {
    explicit Fd(int value) : fd(value) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
    }
    int fd;
};

sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

uint16_t portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket bound to 127.0.0.1 on a port the kernel picks.
void bindLoopback(int fd)
{
    const sockaddr_in address = loopbackAddress(0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
}

const boost::asio::ip::address kLoopback = boost::asio::ip::make_address("127.0.0.1");

struct OwnerCase {
    const char* name;
    uid_t uid; // the client's user
};

class LocalSocketOwnerTest : public ::testing::TestWithParam<OwnerCase> {
protected:
    int clientSocket(int type) const
    {
        return GetParam().uid == 0 ? ::socket(AF_INET, type, 0)
                                   : socketOwnedBy(GetParam().uid, kNogroup, {}, AF_INET, type);
    }
};

TEST_P(LocalSocketOwnerTest, ATcpPeerIsItsMakersUntilItIsClosed)
{
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    bindLoopback(listener.fd);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    const uint16_t serverPort = portOf(listener.fd);
    Fd client(clientSocket(SOCK_STREAM));
    ASSERT_GE(client.fd, 0);
    const sockaddr_in server = loopbackAddress(serverPort);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)), 0);
    Fd accepted(::accept(listener.fd, nullptr, nullptr));
    const uint16_t clientPort = portOf(client.fd);

    EXPECT_EQ(platform::tcpPeerOwner(kLoopback, clientPort, kLoopback, serverPort),
              std::optional<uid_t>(GetParam().uid));
    // No socket there: nobody to name.
    EXPECT_EQ(platform::tcpPeerOwner(kLoopback, clientPort, kLoopback, serverPort + 1), std::nullopt);

    client.reset();
    EXPECT_EQ(platform::tcpPeerOwner(kLoopback, clientPort, kLoopback, serverPort), std::nullopt);
}

TEST_P(LocalSocketOwnerTest, AUdpSenderIsItsMakersUntilItIsClosed)
{
    Fd sender(clientSocket(SOCK_DGRAM));
    ASSERT_GE(sender.fd, 0);
    bindLoopback(sender.fd);
    const uint16_t senderPort = portOf(sender.fd);

    EXPECT_EQ(platform::udpSenderOwners(kLoopback, senderPort), std::vector<uid_t>{GetParam().uid});
    sender.reset();
    EXPECT_EQ(platform::udpSenderOwners(kLoopback, senderPort), std::vector<uid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Owners, LocalSocketOwnerTest,
                         ::testing::Values(OwnerCase{"root", 0}, OwnerCase{"nobody", kNobody}),
                         [](const auto& info) { return std::string(info.param.name); });

// A UDP socket of `uid` on `address`:`port` (0: a port the kernel picks), sharing its port
// (SO_REUSEADDR); an IPv6 one dual-stack unless `v6Only`. -1 when it could not be made or bound.
int sharingSocket(uid_t uid, const std::string& address, uint16_t port, bool v6Only)
{
    sockaddr_storage local{};
    socklen_t length = sizeof(sockaddr_in);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    }
    const int fd =
        uid == 0 ? ::socket(local.ss_family, SOCK_DGRAM, 0) : socketOwnedBy(uid, uid, {}, local.ss_family, SOCK_DGRAM);
    const int on = 1;
    const int only = v6Only ? 1 : 0;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        (local.ss_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only)) != 0) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

uint16_t anyPortOf(int fd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                             : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
}

struct BoundSocket {
    uid_t uid;
    const char* address;
    bool v6Only;
};

struct SharedPortCase {
    const char* name;
    const char* sender;               // the address the datagram comes from
    std::vector<BoundSocket> sockets; // bound in this order to one port
    std::vector<uid_t> owners;        // those that could have sent it
};

class UdpSenderOwners : public ::testing::TestWithParam<SharedPortCase> {};

// A datagram names its address and port, not its socket: every socket on that port that could
// send from that address is a possible sender, whichever of them the kernel would deliver an
// answer to.
TEST_P(UdpSenderOwners, EverySocketThatCouldHaveSentItIsNamed)
{
    const SharedPortCase& shared = GetParam();
    const bool ipv6 = std::string(shared.sender).find(':') != std::string::npos;
    for (const BoundSocket& socket : shared.sockets) {
        if ((ipv6 || std::string(socket.address).find(':') != std::string::npos) && !ipv6LoopbackUsable()) {
            GTEST_SKIP() << "no IPv6 loopback here";
        }
    }
    std::vector<std::unique_ptr<Fd>> sockets;
    uint16_t port = 0;
    for (const BoundSocket& socket : shared.sockets) {
        sockets.push_back(std::make_unique<Fd>(sharingSocket(socket.uid, socket.address, port, socket.v6Only)));
        ASSERT_GE(sockets.back()->fd, 0) << socket.address << " port " << port;
        port = anyPortOf(sockets.back()->fd);
    }
    const boost::asio::ip::address sender = boost::asio::ip::make_address(shared.sender);
    EXPECT_EQ(platform::udpSenderOwners(sender, port), shared.owners);
    sockets.clear();
    EXPECT_EQ(platform::udpSenderOwners(sender, port), std::vector<uid_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    SharedPorts, UdpSenderOwners,
    ::testing::Values(
        SharedPortCase{"memberBesideStrangerOnAny",
                       "127.0.0.1",
                       {{kDaemon, "127.0.0.1", false}, {kNobody, "0.0.0.0", false}},
                       {kDaemon, kNobody}},
        SharedPortCase{
            "bothOnAny", "127.0.0.1", {{kDaemon, "0.0.0.0", false}, {kNobody, "0.0.0.0", false}}, {kDaemon, kNobody}},
        // A socket bound to another local address picks 127.0.0.1 as a datagram's source
        // (IP_PKTINFO) without sharing anything.
        SharedPortCase{"strangerOnAnotherAddress",
                       "127.0.0.1",
                       {{kDaemon, "127.0.0.1", false}, {kNobody, "127.0.0.2", false}},
                       {kDaemon, kNobody}},
        SharedPortCase{
            "rootBesideMember", "127.0.0.1", {{kDaemon, "127.0.0.1", false}, {0, "0.0.0.0", false}}, {0, kDaemon}},
        SharedPortCase{"strangerOnDualStackAny",
                       "127.0.0.1",
                       {{kDaemon, "127.0.0.1", false}, {kNobody, "::", false}},
                       {kDaemon, kNobody}},
        SharedPortCase{
            "strangerOnIpv6OnlyAny", "127.0.0.1", {{kDaemon, "127.0.0.1", false}, {kNobody, "::", true}}, {kDaemon}},
        SharedPortCase{
            "strangerOnIpv6Loopback", "127.0.0.1", {{kDaemon, "127.0.0.1", false}, {kNobody, "::1", false}}, {kDaemon}},
        SharedPortCase{"mappedSenderBesideStrangerOnAny",
                       "::ffff:127.0.0.1",
                       {{kDaemon, "127.0.0.1", false}, {kNobody, "0.0.0.0", false}},
                       {kDaemon, kNobody}},
        SharedPortCase{"ipv6SenderBesideStrangerOnIpv6OnlyAny",
                       "::1",
                       {{kDaemon, "::1", false}, {kNobody, "::", true}},
                       {kDaemon, kNobody}},
        SharedPortCase{"ipv6SenderBesideIpv4Stranger",
                       "::1",
                       {{kDaemon, "::1", false}, {kNobody, "127.0.0.1", false}},
                       {kDaemon}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
