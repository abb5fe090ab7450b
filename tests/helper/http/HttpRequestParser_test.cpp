// The HTTP request sniffer's state machine: results and consumed counts over a table of requests,
// the same request fed in two reads cut at every byte (the record ends up the same), a second
// request read after the first on one stream, bodies of stated length and chunked, and the bounds
// on what one request may make the parser hold.
#include "http/HttpRequestParser.h"

#include <typeinfo>

#include <gtest/gtest.h>

#include "http/TlsClientHello.h"

namespace kvproxy {
namespace {

using Result = RequestParser::ParseResult;

struct HttpCase {
    const char* name;
    std::string bytes;
    bool parseContent; // through parseWithState(true), else parse
    Result result;
    uint64_t consumed;
};

// One call over the whole text.
Result parseOnce(const std::string& bytes, bool parseContent, HttpRequest& request, uint64_t& consumed)
{
    HttpRequestParser parser;
    consumed = 0;
    return parseContent ? parser.parseWithState(request, bytes, consumed, true)
                        : parser.parse(request, bytes, consumed);
}

void expectSameRecord(const HttpRequest& a, const HttpRequest& b)
{
    EXPECT_EQ(a.m_method, b.m_method);
    EXPECT_EQ(a.m_uri, b.m_uri);
    EXPECT_EQ(a.m_versionMajor, b.m_versionMajor);
    EXPECT_EQ(a.m_versionMinor, b.m_versionMinor);
    EXPECT_EQ(a.m_headers, b.m_headers);
    EXPECT_EQ(a.m_content, b.m_content);
    EXPECT_EQ(a.m_keepAlive, b.m_keepAlive);
}

class HttpParse : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HttpParse, ResultAndConsumedWholeAndCutAtEveryByte)
{
    const HttpCase& c = GetParam();
    HttpRequest whole;
    uint64_t consumed = 0;
    ASSERT_EQ(parseOnce(c.bytes, c.parseContent, whole, consumed), c.result);
    EXPECT_EQ(consumed, c.consumed);

    // The same bytes in two reads, each call given only its new bytes: the first read (cut before
    // the deciding byte) is Incomplete with its size + 1, the second decides with the count taken
    // within it, and the record is the one a single read makes.
    const size_t decidingByte = c.result == RequestParser::Incomplete ? c.bytes.size() : c.consumed;
    // Every cut of a short request; a sample of a long one's (each call reads all it is given).
    const size_t stride = decidingByte > 512 ? decidingByte / 7 : 1;
    for (size_t cut = 0; cut < decidingByte; cut += stride) {
        SCOPED_TRACE(cut);
        HttpRequestParser parser;
        HttpRequest request;
        uint64_t first = 0;
        const std::string head = c.bytes.substr(0, cut);
        ASSERT_EQ(c.parseContent ? parser.parseWithState(request, head, first, true)
                                 : parser.parse(request, head, first),
                  RequestParser::Incomplete);
        EXPECT_EQ(first, cut + 1);
        uint64_t second = 0;
        const std::string rest = c.bytes.substr(cut);
        ASSERT_EQ(c.parseContent ? parser.parseWithState(request, rest, second, true)
                                 : parser.parse(request, rest, second),
                  c.result);
        if (c.result != RequestParser::Incomplete) {
            EXPECT_EQ(second, c.consumed - cut);
        }
        expectSameRecord(request, whole);
    }
}

const std::string kGet = "GET / HTTP/1.1\r\nHost: a.example:8080\r\n\r\n";
const std::string kPost = "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
const std::string kChunked = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Http, HttpParse,
    ::testing::Values(
        HttpCase{"Get", kGet, false, RequestParser::Complete, kGet.size()},
        HttpCase{"Empty", "", false, RequestParser::Incomplete, 1},
        HttpCase{"MethodOnly", "GE", false, RequestParser::Incomplete, 3},
        HttpCase{"HeadCut", "GET / HTTP/1.1\r\nHo", false, RequestParser::Incomplete, 19},
        // HTTP/0.9: the request line ends at its CR; the LF is not consumed.
        HttpCase{"VersionNine", "GET /\r\n", false, RequestParser::Complete, 6},
        HttpCase{"NoSpaceAfterColon", "GET / HTTP/1.1\r\nHost:a\r\n\r\n", false, RequestParser::Error, 22},
        HttpCase{"EightCharacterMethod", "PROPFIND / HTTP/1.1\r\n\r\n", false, RequestParser::Complete, 23},
        HttpCase{"NineCharacterMethod", "PROPFINDX / HTTP/1.1\r\n\r\n", false, RequestParser::Error, 9},
        HttpCase{"FirstHeaderStartsWithSpace", "GET / HTTP/1.1\r\n X: y\r\n\r\n", false, RequestParser::Error, 17},
        HttpCase{"ContinuationLine", "GET / HTTP/1.1\r\nX: a\r\n\tb\r\n\r\n", false, RequestParser::Complete, 28},
        HttpCase{"TlsRecord", std::string("\x16\x03\x01\x00\x05", 5), false, RequestParser::Error, 1},
        HttpCase{"OtherVersionWord", "GET / SPDY/3\r\n\r\n", false, RequestParser::Error, 7},
        HttpCase{"HeaderWithoutColon", "GET / HTTP/1.1\r\nno colon\r\n\r\n", false, RequestParser::Error, 19},
        HttpCase{"BareCarriageReturnInValue", "GET / HTTP/1.1\r\nHost: h\rt\nX: y\r\n\r\n", false, RequestParser::Error,
                 25},
        HttpCase{"BareLineFeedInTarget", "GET /a\nb HTTP/1.1\r\n\r\n", false, RequestParser::Error, 7},
        HttpCase{"HighByteInTargetAndValue", "GET /\xC3\xA9 HTTP/1.1\r\nX: \xFF\r\n\r\n", false,
                 RequestParser::Complete, 26},
        HttpCase{"HighByteInMethod", "G\xC3T / HTTP/1.1\r\n\r\n", false, RequestParser::Error, 2},
        HttpCase{"HighByteInHeaderName", "GET / HTTP/1.1\r\nX\xC3: y\r\n\r\n", false, RequestParser::Error, 18},
        // The body is read only through parseWithState(true), and only for POST and PUT.
        HttpCase{"BodyNotRead", kPost, false, RequestParser::Complete, kPost.size() - 5},
        HttpCase{"BodyRead", kPost, true, RequestParser::Complete, kPost.size()},
        HttpCase{"BodyShort", kPost.substr(0, kPost.size() - 2), true, RequestParser::Incomplete, kPost.size() - 1},
        HttpCase{"LowerCaseMethodHasNoBody", "post /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", true,
                 RequestParser::Complete, 39},
        HttpCase{"ZeroLength", "POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true, RequestParser::Complete, 39},
        HttpCase{"ChunkedNotRead", kChunked, false, RequestParser::Complete, kChunked.size() - 15},
        HttpCase{"ChunkedRead", kChunked, true, RequestParser::Complete, kChunked.size()},
        HttpCase{"ChunkedAndLength",
                 "POST /c HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
                 true, RequestParser::Complete, 79},
        HttpCase{"TwoSpacesBeforeChunked", "POST /c HTTP/1.1\r\nTransfer-Encoding:  chunked\r\n\r\n5\r\nhello", true,
                 RequestParser::Complete, 49},
        HttpCase{"TrailerNameWithHyphen", kChunked.substr(0, kChunked.size() - 2) + "X-T: a\r\n\r\n", true,
                 RequestParser::Error, kChunked.size()},
        // Bounds that a hostile client meets.
        HttpCase{"HeadTooLong", "GET /" + std::string(40000, 'a'), false, RequestParser::Error,
                 HttpRequestParser::kMaxHeadBytes + 1},
        HttpCase{"LengthPastTheBodyBound", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", true,
                 RequestParser::Error, 45},
        HttpCase{"NegativeLength", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", true, RequestParser::Error, 36},
        // A GET's Content-Length is not looked at: the request ends at its blank line.
        HttpCase{"LengthOfAGetIgnored", "GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", true,
                 RequestParser::Complete, 47},
        HttpCase{"ChunkPastTheBodyBound", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n", true,
                 RequestParser::Error, 57}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRequestRecord, FieldsKeepAliveAndText)
{
    HttpRequest request;
    uint64_t consumed = 0;
    ASSERT_EQ(parseOnce(kGet, false, request, consumed), RequestParser::Complete);
    EXPECT_EQ(request.m_method, "GET");
    EXPECT_EQ(request.m_uri, "/");
    EXPECT_EQ(request.m_versionMajor, 1);
    EXPECT_EQ(request.m_versionMinor, 1);
    EXPECT_EQ(request.m_headers, (std::vector<HttpRequest::Header>{{"Host", "a.example:8080"}}));
    EXPECT_TRUE(request.m_keepAlive);
    EXPECT_EQ(request.toString(), kGet);
    ASSERT_NE(request.header("host"), nullptr);
    EXPECT_EQ(*request.header("HOST"), "a.example:8080");
    EXPECT_TRUE(request.m_host.empty()) << "the parser leaves the host to its callers";

    struct KeepAliveCase {
        std::string text;
        bool keepAlive;
    };
    for (const KeepAliveCase& k :
         {KeepAliveCase{"GET / HTTP/1.0\r\n\r\n", false},
          KeepAliveCase{"GET / HTTP/1.0\r\nConnection: kEEp-aLive\r\n\r\n", true},
          KeepAliveCase{"GET / HTTP/1.1\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n", false},
          KeepAliveCase{"GET / HTTP/2.0\r\n\r\n", true}, KeepAliveCase{"GET /\r", false}}) {
        HttpRequest r;
        ASSERT_EQ(parseOnce(k.text, false, r, consumed), RequestParser::Complete) << k.text;
        EXPECT_EQ(r.m_keepAlive, k.keepAlive) << k.text;
    }

    HttpRequest chunked;
    ASSERT_EQ(parseOnce(kChunked, true, chunked, consumed), RequestParser::Complete);
    EXPECT_EQ(chunked.m_content, "hello");
    HttpRequest continued;
    ASSERT_EQ(parseOnce("GET / HTTP/1.1\r\nX: a\r\n\tb\r\n\r\n", false, continued, consumed), RequestParser::Complete);
    EXPECT_EQ(continued.m_headers, (std::vector<HttpRequest::Header>{{"X", "ab"}}));
}

// Keep-alive: the bytes after a complete request are the next request of the stream, read by a
// fresh parser from where the first one stopped.
TEST(HttpRequestStream, ASecondRequestIsReadAfterTheFirst)
{
    const std::string stream = kPost + "GET /next HTTP/1.1\r\nHost: b.example\r\n\r\nGET /third";
    std::string_view rest = stream;
    std::vector<std::string> targets;
    while (true) {
        HttpRequestParser parser;
        HttpRequest request;
        uint64_t consumed = 0;
        const Result result = parser.parseWithState(request, rest, consumed, true);
        if (result != RequestParser::Complete) {
            EXPECT_EQ(result, RequestParser::Incomplete);
            break;
        }
        targets.push_back(request.m_uri);
        rest.remove_prefix(consumed);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"/p", "/next"}));
    EXPECT_EQ(rest, "GET /third");
}

TEST(HttpRequestParserKinds, AnotherKindOfRequestIsABadCast)
{
    HttpRequestParser parser;
    TLSClientHelloRequest hello;
    uint64_t consumed = 0;
    EXPECT_THROW(parser.parse(hello, "GET", consumed), std::bad_cast);
}

} // namespace
} // namespace kvproxy
