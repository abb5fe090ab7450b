// The owner of a local TCP peer's socket, as the kernel's socket table names it: the user whose
// process made the socket; nobody at all once that socket is closed, although the kernel still
// keeps a stand-in for a closed TCP connection, which it reports as root's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "platform/socket/LocalSocketOwner.h"
#include "support/DescriptorsExhausted.h"
#include "support/DropPrivileges.h"

namespace kvtest {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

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

    std::string failure;
    EXPECT_EQ(platform::tcpPeerOwner(kLoopback, clientPort, kLoopback, serverPort, &failure),
              std::optional<uid_t>(GetParam().uid));
    // No socket there: nobody to name, and nothing failed.
    EXPECT_EQ(platform::tcpPeerOwner(kLoopback, clientPort, kLoopback, serverPort + 1, &failure), std::nullopt);
    EXPECT_EQ(failure, "");
    // Out of descriptors the table cannot be asked: that is said, not taken for a stranger.
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.lowered());
        EXPECT_EQ(platform::tcpPeerOwner(kLoopback, clientPort, kLoopback, serverPort, &failure), std::nullopt);
    }
    EXPECT_EQ(failure, "cannot open the socket table's lookup socket: Too many open files");

    client.reset();
    EXPECT_EQ(platform::tcpPeerOwner(kLoopback, clientPort, kLoopback, serverPort), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Owners, LocalSocketOwnerTest,
                         ::testing::Values(OwnerCase{"root", 0}, OwnerCase{"nobody", kNobody}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
