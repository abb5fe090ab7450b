// The Host rewriting of a connection's requests: each request of the stream (keep-alive and
// pipelined) sent on once, rewritten whole, its body byte for byte, however the segments cut it;
// anything that is no request passes unchanged.
#include "http/HostRewriter.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct RewriteCase {
    const char* name;
    std::vector<std::string> segments;
    std::string expected; // everything sent on, in order
};

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, SendsEachRequestOnceRewritten)
{
    HostRewriter rewriter("beta");
    std::string out;
    for (const std::string& segment : GetParam().segments) {
        out += rewriter.feed(segment);
    }
    EXPECT_EQ(out, GetParam().expected);

    // The same bytes one at a time.
    HostRewriter bytewise("beta");
    std::string again;
    for (const std::string& segment : GetParam().segments) {
        for (char c : segment) {
            again += bytewise.feed(std::string(1, c));
        }
    }
    EXPECT_EQ(again, GetParam().expected);
}

const std::string kChunkedBody = "5\r\nhello\r\n0\r\n\r\n";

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
        // The asked host goes on as the client wrote it, port and address literal included; only
        // what would end the parameter or the request line is escaped.
        RewriteCase{"hostAndPortAsWritten",
                    {"GET /a HTTP/1.1\r\nHost: alpha:8080\r\n\r\n"},
                    "GET /a?host=alpha:8080 HTTP/1.1\r\nHost: beta\r\n\r\n"},
        RewriteCase{"addressLiteralAsWritten",
                    {"GET /a HTTP/1.1\r\nHost: [::1]:80\r\n\r\n"},
                    "GET /a?host=[::1]:80 HTTP/1.1\r\nHost: beta\r\n\r\n"},
        RewriteCase{"hostIsEscapedWhereItWouldChangeTheRequest",
                    {"GET /a HTTP/1.1\r\nHost: x&admin=1#y+z %41%g\r\n\r\n"},
                    "GET /a?host=x%26admin=1%23y%2Bz%20%41%25g HTTP/1.1\r\nHost: beta\r\n\r\n"},
        // Servers that also part parameters at ";" see one value.
        RewriteCase{"semicolonIsEscaped",
                    {"GET /a?q=1 HTTP/1.1\r\nHost: x;admin=1\r\n\r\n"},
                    "GET /a?q=1&host=x%3Badmin=1 HTTP/1.1\r\nHost: beta\r\n\r\n"},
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
        // A chunked body goes on as it came, and the request after it is rewritten too.
        RewriteCase{"chunkedThenKeepAlive",
                    {"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunkedBody +
                     "GET /next HTTP/1.1\r\nHost: i\r\n\r\n"},
                    "POST /c?host=h HTTP/1.1\r\nHost: beta\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunkedBody +
                        "GET /next?host=i HTTP/1.1\r\nHost: beta\r\n\r\n"},
        // From the first byte that is no request's on, everything passes as it is.
        RewriteCase{"brokenSecondRequestPasses",
                    {"GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost:b\r\n\r\n"},
                    "GET /1?host=a HTTP/1.1\r\nHost: beta\r\n\r\nGET /2 HTTP/1.1\r\nHost:b\r\n\r\n"},
        RewriteCase{"versionNinePasses", {"GET /\r\n", "more"}, "GET /\r\nmore"},
        RewriteCase{"notHttpPassesUnchanged", {"\x16\x03\x01 binary", " more"}, "\x16\x03\x01 binary more"}),
    [](const auto& info) { return std::string(info.param.name); });

// Many pipelined requests in one segment are handled in a loop, not one stack frame each.
TEST(Rewriter, ThousandsOfPipelinedRequestsInOneSegment)
{
    std::string segment;
    for (int i = 0; i < 20000; ++i) {
        segment += "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    }
    HostRewriter rewriter("beta");
    const std::string out = rewriter.feed(segment);
    EXPECT_EQ(out.size(), 20000U * std::string("GET /?host=h HTTP/1.1\r\nHost: beta\r\n\r\n").size());
}

// A request that does not end within the hold limit is passed on as it is, and so is the rest.
TEST(Rewriter, ARequestPastTheHoldLimitPassesUnchanged)
{
    HostRewriter rewriter("beta");
    const std::string head = "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n";
    std::string out = rewriter.feed(head);
    EXPECT_EQ(out, "");
    const std::string body(HostRewriter::kHoldLimit, 'x');
    out += rewriter.feed(body);
    EXPECT_TRUE(rewriter.passingThrough());
    EXPECT_EQ(out, head + body);
    EXPECT_EQ(rewriter.feed("tail"), "tail");
}

} // namespace
} // namespace kvproxy
