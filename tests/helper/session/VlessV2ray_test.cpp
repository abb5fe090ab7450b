// The VLESS request and response headers against Debian's v2ray as the real server: a VLESS
// inbound on loopback with a "freedom" outbound to a TCP echo server. The request names the
// destination by IPv4 address or by host name; a request with an unknown user id gets no response.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "session/VlessHeader.h"
#include "support/EchoServers.h"
#include "support/V2rayServer.h"

namespace {

using namespace kvproxy::vless;

constexpr const char* kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Reads until `want` bytes are in, the peer closes, or 5 s pass.
std::vector<uint8_t> readAtLeast(int fd, size_t want)
{
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(65536);
    while (bytes.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) {
            break;
        }
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    return bytes;
}

class VlessAgainstV2ray : public testing::Test {
protected:
    void SetUp() override
    {
        if (!kvtest::V2rayServer::installed()) {
            GTEST_SKIP() << "v2ray is not installed";
        }
        // The name a request carries resolves from the server's own table, whatever the
        // machine's hosts file holds (a minimal machine may have none).
        kvtest::V2rayOptions options;
        options.hosts = {{kEchoName, "127.0.0.1"}};
        server = std::make_unique<kvtest::V2rayServer>(kUser, options);
        ASSERT_TRUE(server->running());
    }

    static constexpr const char* kEchoName = "echo.example.test";

    // Sends the request and `data` in one write and returns what comes back.
    std::vector<uint8_t> exchange(const UserId& user, const RequestTarget& target, const std::string& data, size_t want)
    {
        std::vector<uint8_t> out(kRequestFixedSize + 1 + kMaxHostName);
        const auto size = writeRequest(user, target, out);
        EXPECT_TRUE(size);
        out.resize(size.value_or(0));
        out.insert(out.end(), data.begin(), data.end());
        const int fd = kvtest::connectLoopback(server->port());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
        std::vector<uint8_t> reply = readAtLeast(fd, want);
        close(fd);
        return reply;
    }

    std::unique_ptr<kvtest::V2rayServer> server;
};

TEST_F(VlessAgainstV2ray, CarriesAStreamToAnAddressAndToAName)
{
    kvtest::TcpEchoServer target("hi:");
    for (const char* name : {"", kEchoName}) {
        RequestTarget request;
        request.port = target.port();
        request.address = {127, 0, 0, 1};
        request.hostName = name;
        const std::string data(3000, 'v');
        const std::vector<uint8_t> reply = exchange(parseUserId(kUser), request, data, 2 + 3 + data.size());
        const ResponseView response = readResponse(reply);
        ASSERT_EQ(response.status, ResponseView::Status::Accepted) << name;
        EXPECT_EQ(std::string(reply.begin() + static_cast<std::ptrdiff_t>(response.size), reply.end()), "hi:" + data)
            << name;
    }
}

TEST_F(VlessAgainstV2ray, AnUnknownUserGetsNoResponse)
{
    kvtest::TcpEchoServer target("hi:");
    RequestTarget request;
    request.port = target.port();
    request.address = {127, 0, 0, 1};
    const std::vector<uint8_t> reply = exchange(parseUserId("00000000-0000-0000-0000-000000000000"), request, "x", 1);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(target.connections(), 0);
}

} // namespace
