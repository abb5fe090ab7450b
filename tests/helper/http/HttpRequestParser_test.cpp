// The first-bytes readers: HTTP requests, TLS ClientHellos, what the gateway learns from them,
// and the Host rewriting of a connection's requests.
#include "http/HttpRequestParser.h"

#include <gtest/gtest.h>

#include "TlsHelloBytes.h"
#include "http/HostRewriter.h"
#include "http/RequestSniffer.h"
#include "http/TlsClientHello.h"

namespace kvtest {
namespace {

using kvproxy::ParseStatus;

struct HttpCase {
    const char* name;
    std::string bytes;
    ParseStatus status;
    size_t consumed;
};

class HttpParse : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HttpParse, StatusAndConsumed)
{
    const kvproxy::HttpParse parse = kvproxy::parseHttpRequest(GetParam().bytes);
    EXPECT_EQ(parse.status, GetParam().status);
    EXPECT_EQ(parse.consumed, GetParam().consumed);
}

INSTANTIATE_TEST_SUITE_P(
    Http, HttpParse,
    ::testing::Values(
        HttpCase{"complete", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kComplete, 27},
        HttpCase{"body", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET", ParseStatus::kComplete, 42},
        HttpCase{"bodyShort", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", ParseStatus::kIncomplete, 0},
        HttpCase{"headCut", "GET / HTTP/1.1\r\nHo", ParseStatus::kIncomplete, 0},
        HttpCase{"methodOnly", "GE", ParseStatus::kIncomplete, 0},
        HttpCase{"tls", std::string("\x16\x03\x01\x00\x05", 5), ParseStatus::kNotRequest, 0},
        HttpCase{"badVersion", "GET / SPDY/3\r\n\r\n", ParseStatus::kNotRequest, 0},
        HttpCase{"badField", "GET / HTTP/1.1\r\nno colon\r\n\r\n", ParseStatus::kNotRequest, 0},
        HttpCase{"bareLineBreakInValue", "GET / HTTP/1.1\r\nHost: h\rt\nX: y\r\n\r\n", ParseStatus::kNotRequest, 0},
        HttpCase{"bareLineBreakInLine", "GET /a\nb HTTP/1.1\r\n\r\n", ParseStatus::kNotRequest, 0},
        HttpCase{"hugeLength", "GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", ParseStatus::kNotRequest, 0},
        HttpCase{"headTooLong", "GET /" + std::string(40000, 'a'), ParseStatus::kNotRequest, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsHello, ServerNameFromWholeSplitAndCutHellos)
{
    const std::string whole = clientHello("tls.example.test");
    auto parse = kvproxy::parseClientHello(whole);
    ASSERT_EQ(parse.status, ParseStatus::kComplete);
    EXPECT_EQ(parse.serverName, "tls.example.test");

    const std::string split = clientHello("split.example.test", 40);
    parse = kvproxy::parseClientHello(split);
    ASSERT_EQ(parse.status, ParseStatus::kComplete);
    EXPECT_EQ(parse.serverName, "split.example.test");

    for (size_t cut : {size_t{1}, size_t{5}, size_t{40}, whole.size() - 1}) {
        EXPECT_EQ(kvproxy::parseClientHello(whole.substr(0, cut)).status, ParseStatus::kIncomplete) << cut;
    }
    EXPECT_EQ(kvproxy::parseClientHello("GET / HTTP/1.1\r\n").status, ParseStatus::kNotRequest);
    std::string lying = whole;
    lying[6] = '\x7F'; // handshake length far beyond the record
    EXPECT_NE(kvproxy::parseClientHello(lying).status, ParseStatus::kComplete);
}

struct SniffCase {
    const char* name;
    std::string seen;
    bool decided;
    const char* host;
    const char* protocol;
    uint16_t port = 0;
};

class Sniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniff, LearnsHostAndProtocol)
{
    const kvproxy::SniffedRequest sniffed = kvproxy::sniffRequest(GetParam().seen, 16384);
    EXPECT_EQ(sniffed.decided, GetParam().decided);
    EXPECT_EQ(sniffed.host, GetParam().host);
    EXPECT_EQ(sniffed.protocol, GetParam().protocol);
    EXPECT_EQ(sniffed.port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Sniffer, Sniff,
                         ::testing::Values(SniffCase{"httpWithPort", "GET / HTTP/1.1\r\nHost: alpha:8080\r\n\r\n", true,
                                                     "alpha", "http", 8080},
                                           SniffCase{"httpPortTooLarge", "GET / HTTP/1.1\r\nHost: alpha:65536\r\n\r\n",
                                                     true, "alpha", "http"},
                                           SniffCase{"httpNoHost", "GET / HTTP/1.0\r\n\r\n", true, "", ""},
                                           SniffCase{"httpCut", "GET / HTTP/1.1\r\nHost: al", false, "", ""},
                                           SniffCase{"tls", clientHello("beta.test"), true, "beta.test", "tls"},
                                           SniffCase{"tlsFirstRecordOnly", clientHello("beta.test", 40).substr(0, 45),
                                                     false, "", ""},
                                           SniffCase{"binary", std::string("\x00\x01\x02\x03", 4), true, "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RewriteCase {
    const char* name;
    std::vector<std::string> segments;
    std::string expected; // everything sent on, in order
};

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, SendsEachRequestOnceRewritten)
{
    kvproxy::HostRewriter rewriter("beta");
    std::string out;
    for (const std::string& segment : GetParam().segments) {
        out += rewriter.feed(segment);
    }
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rewriter, Rewrite,
    ::testing::Values(
        RewriteCase{"query",
                    {"GET /p?q=1 HTTP/1.1\r\nHost: alpha\r\n\r\n"},
                    "GET /p?q=1&host=alpha HTTP/1.1\r\nHost: beta\r\n\r\n"},
        RewriteCase{"trailingAmpersand",
                    {"GET /a?x=1& HTTP/1.1\r\nHost: h\r\n\r\n"},
                    "GET /a?x=1&host=h HTTP/1.1\r\nHost: beta\r\n\r\n"},
        RewriteCase{"noHost",
                    {"GET /a HTTP/1.1\r\nAccept: */*\r\n\r\n"},
                    "GET /a HTTP/1.1\r\nAccept: */*\r\nHost: beta\r\n\r\n"},
        RewriteCase{"hostIsEncoded",
                    {"GET /a HTTP/1.1\r\nHost: x&admin=1#y\r\n\r\n"},
                    "GET /a?host=x%26admin%3D1%23y HTTP/1.1\r\nHost: beta\r\n\r\n"},
        RewriteCase{"splitAcrossSegments",
                    {"GET /a HTTP/1.1\r\nHo", "st: alpha\r\n", "\r\n"},
                    "GET /a?host=alpha HTTP/1.1\r\nHost: beta\r\n\r\n"},
        RewriteCase{"pipelined",
                    {"GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: b\r\n\r\nGET /3 HTTP/1.1\r\nHo",
                     "st: c\r\n\r\n"},
                    "GET /1?host=a HTTP/1.1\r\nHost: beta\r\n\r\nGET /2?host=b HTTP/1.1\r\nHost: beta\r\n\r\n"
                    "GET /3?host=c HTTP/1.1\r\nHost: beta\r\n\r\n"},
        RewriteCase{"bodyKept",
                    {"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok"},
                    "POST /a?host=h HTTP/1.1\r\nHost: beta\r\nContent-Length: 2\r\n\r\nok"},
        RewriteCase{"notHttpPassesUnchanged", {"\x16\x03\x01 binary", " more"}, "\x16\x03\x01 binary more"}),
    [](const auto& info) { return std::string(info.param.name); });

// Many pipelined requests in one segment are handled in a loop, not one stack frame each.
TEST(Rewriter, ThousandsOfPipelinedRequestsInOneSegment)
{
    std::string segment;
    for (int i = 0; i < 20000; ++i) {
        segment += "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    }
    kvproxy::HostRewriter rewriter("beta");
    const std::string out = rewriter.feed(segment);
    EXPECT_EQ(out.size(), 20000U * std::string("GET /?host=h HTTP/1.1\r\nHost: beta\r\n\r\n").size());
}

} // namespace
} // namespace kvtest
