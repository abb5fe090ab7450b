// What the gateway and the hand-over listeners learn from a flow's first bytes: host, port and
// protocol from an HTTP request or a TLS ClientHello, fed whole and in reads of every size; and
// the limit past which the sniffer stops waiting.
#include "http/RequestSniffer.h"

#include <gtest/gtest.h>

#include "TlsHelloBytes.h"

namespace kvproxy {
namespace {

// One row of the table: the bytes a client sent and the answer expected once the last of them has
// been fed.
struct SniffCase {
    const char* name;
    std::string seen;
    bool decided;
    const char* host;
    const char* protocol;
    // Left at 0 by rows whose bytes give no usable port.
    uint16_t port = 0;
};

class Sniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniff, LearnsHostAndProtocolWholeAndInPieces)
{
    const SniffCase& c = GetParam();
    // The first size is one more than the text, so a single feed takes it whole; the others put
    // cuts inside names, line ends and length fields.
    for (size_t piece : {c.seen.size() + 1, size_t{1}, size_t{2}, size_t{7}}) {
        SCOPED_TRACE(piece);
        RequestSniffer sniffer(16384);
        SniffedRequest sniffed;
        // The second condition makes sure feed is called at least once, even for an empty text.
        for (size_t at = 0; at < c.seen.size() || at == 0; at += piece) {
            sniffed = sniffer.feed(std::string_view(c.seen).substr(at, piece));
        }
        // Only the last answer is compared, so a decision reached early has to survive the pieces
        // fed after it.
        EXPECT_EQ(sniffed.decided, c.decided);
        EXPECT_EQ(sniffed.host, c.host);
        EXPECT_EQ(sniffed.protocol, c.protocol);
        EXPECT_EQ(sniffed.port, c.port);
    }
}

// Port 65536 is one past what 16 bits hold, so the host is kept and the port stays 0. An HTTP
// request that breaks or names no host is decided with an empty protocol, while a hello whose name
// is refused still counts as tls.
INSTANTIATE_TEST_SUITE_P(
    Sniffer, Sniff,
    ::testing::Values(
        SniffCase{"httpWithPort", "GET / HTTP/1.1\r\nHost: alpha:8080\r\n\r\n", true, "alpha", "http", 8080},
        SniffCase{"httpPortTooLarge", "GET / HTTP/1.1\r\nHost: alpha:65536\r\n\r\n", true, "alpha", "http"},
        SniffCase{"httpNoHost", "GET / HTTP/1.0\r\n\r\n", true, "", ""},
        SniffCase{"httpCut", "GET / HTTP/1.1\r\nHost: al", false, "", ""},
        SniffCase{"httpBrokenLater", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", true, "", ""},
        SniffCase{"tls", kvtest::clientHello("beta.test"), true, "beta.test", "tls"},
        SniffCase{"tlsCut", kvtest::clientHello("beta.test").substr(0, 45), false, "", ""},
        SniffCase{"tlsNameWithABlank", kvtest::clientHello("be ta.test"), true, "", "tls"},
        SniffCase{"binary", std::string("\x00\x01\x02\x03", 4), true, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SnifferLimit, UndecidedAtTheLimitDecidesOnNothing)
{
    // The first feed is 5 + 40 = 45 bytes, under the limit of 64, so the sniffer still waits.
    RequestSniffer sniffer(64);
    EXPECT_FALSE(sniffer.feed("GET /" + std::string(40, 'a')).decided);
    // These 65 bytes bring the total to 110. They complete a request that names a host, yet the
    // limit wins and the host stays empty.
    const SniffedRequest& sniffed = sniffer.feed(std::string(40, 'a') + " HTTP/1.1\r\nHost: late\r\n\r\n");
    EXPECT_TRUE(sniffed.decided);
    EXPECT_EQ(sniffed.host, "");
    // Decided is decided: later bytes change nothing.
    EXPECT_EQ(sniffer.feed("GET / HTTP/1.1\r\nHost: x\r\n\r\n").host, "");
}

// After a decision the parsed record behind it can still be read from the sniffer, with fields
// that the short answer lacks, such as the target.
TEST(SnifferRecord, TheRequestAndTheHelloStayReadable)
{
    RequestSniffer http(16384);
    ASSERT_TRUE(http.feed("GET /a HTTP/1.1\r\nHost: h\r\n\r\n").decided);
    EXPECT_EQ(http.httpRequest().m_uri, "/a");
    RequestSniffer tls(16384);
    ASSERT_TRUE(tls.feed(kvtest::clientHello("gamma.test")).decided);
    EXPECT_EQ(tls.clientHello().m_serverName, "gamma.test");
    EXPECT_EQ(tls.clientHello().m_extensions.size(), 2u);
}

} // namespace
} // namespace kvproxy
