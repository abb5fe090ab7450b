// The DNS codec against real DNS software on loopback: queries built here are answered by dnsmasq,
// and queries made by dig are decoded here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "dns/dnsParser.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"

namespace kvproxy {
namespace {

// A loopback UDP socket that owns its descriptor and closes it on destruction, so an instance is
// used in place and not copied. The tests use it as the client asking dnsmasq and as the server
// dig sends to.
class UdpSocket {
public:
    explicit UdpSocket(uint16_t bindPort = 0) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        // Port 0 lets the kernel pick a free port, which suits a client; the dig test passes the
        // port dig was told to use.
        sockaddr_in address = loopback(bindPort);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    ~UdpSocket() { close(m_fd); }

    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void sendTo(const std::vector<uint8_t>& bytes, uint16_t port) const
    {
        sockaddr_in address = loopback(port);
        // The result is not looked at: a lost datagram shows up as a timeout in receive, and the
        // dnsmasq test then sends again.
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }

    // One datagram, or empty after `timeoutMs`.
    std::vector<uint8_t> receive(int timeoutMs) const
    {
        pollfd pfd{m_fd, POLLIN, 0};
        // A timeout and a poll error look the same to the caller: both give an empty vector.
        if (poll(&pfd, 1, timeoutMs) <= 0) {
            return {};
        }
        std::vector<uint8_t> buffer(4096);
        ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
        // A failed recv returns -1, which must not reach resize as a huge unsigned size.
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

private:
    int m_fd;
};

// Returns the address in network byte order, the form in which decode reports addresses and
// replaceAnswerAddress takes them. Text that does not parse gives 0.
uint32_t addr(const char* text)
{
    uint32_t value = 0;
    inet_pton(AF_INET, text, &value);
    return value;
}

TEST(DnsParserPeer, AnswersFromDnsmasqDecodeAndRewrite)
{
    DnsParser parser;
    UdpSocket client;
    std::vector<uint8_t> response;
    // Built once and sent repeatedly, so the identifier stays the same and a late reply to an
    // earlier try still matches.
    const std::vector<uint8_t> query = parser.buildQuery("alias.example.test");
    // A port found free may be taken by a test running beside this one before dnsmasq binds it;
    // dnsmasq then exits and is started again on another.
    for (int start = 0; start < 5 && response.empty(); ++start) {
        const uint16_t port = kvtest::freeLoopbackPort(true);
        ASSERT_NE(port, 0);
        // With no configuration file, resolver or hosts file, the answers come from the two
        // records given here. Asking for the alias yields a CNAME besides the A record, so the
        // decoder has to step over it.
        kvtest::BackgroundProcess dnsmasq(
            {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
             "--bind-interfaces", "--listen-address=127.0.0.1", "--port=" + std::to_string(port), "--user=root",
             "--host-record=a.example.test,192.0.2.10", "--cname=alias.example.test,a.example.test"});
        // It needs a moment to bind; ask until it answers.
        for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
             response.empty() && dnsmasq.running() && std::chrono::steady_clock::now() < end;) {
            client.sendTo(query, port);
            response = client.receive(100);
        }
    }
    ASSERT_FALSE(response.empty()) << "dnsmasq did not answer";
    ASSERT_GE(response.size(), 12u);
    EXPECT_EQ(response[0], query[0]);
    EXPECT_EQ(response[1], query[1]);

    const auto length = static_cast<uint32_t>(response.size());
    ASSERT_TRUE(parser.isValidPacket(response.data(), length));
    DnsMessage answer = parser.decode(response.data(), length);
    EXPECT_FALSE(answer.isQuery);
    // The domain is the name that was asked, not the CNAME's target.
    EXPECT_EQ(answer.domain, "alias.example.test");
    EXPECT_EQ(answer.addresses, std::vector<uint32_t>{addr("192.0.2.10")});

    const uint32_t replacement = addr("198.51.100.1");
    // The rewrite keeps the packet's size, so the same length serves for decoding it again.
    parser.replaceAnswerAddress(response.data(), length, &replacement);
    answer = parser.decode(response.data(), length);
    EXPECT_EQ(answer.addresses, std::vector<uint32_t>{replacement});
}

TEST(DnsParserPeer, QueriesFromDigDecode)
{
    const uint16_t port = kvtest::freeLoopbackPort(true);
    // Bound before dig starts, so the query waits in the socket's queue even if dig is faster than
    // receive.
    UdpSocket server(port);
    // Nobody answers dig here; one try of three seconds lets it give up by itself.
    kvtest::BackgroundProcess dig(
        {"dig", "@127.0.0.1", "-p", std::to_string(port), "+tries=1", "+time=3", "www.Example-Site.test", "A"});
    const std::vector<uint8_t> query = server.receive(5000);
    ASSERT_FALSE(query.empty()) << "dig sent nothing";
    DnsParser parser;
    const auto length = static_cast<uint32_t>(query.size());
    ASSERT_TRUE(parser.isValidPacket(query.data(), length));
    const DnsMessage message = parser.decode(query.data(), length);
    EXPECT_TRUE(message.isQuery);
    // The mixed case must survive decoding, since names are not folded to lower case.
    EXPECT_EQ(message.domain, "www.Example-Site.test");
    EXPECT_TRUE(message.addresses.empty());
}

} // namespace
} // namespace kvproxy
