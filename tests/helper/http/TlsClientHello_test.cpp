// The ClientHello sniffer's state machine: the record it fills from hellos built byte by byte
// (tests/helper/http/TlsHelloBytes.h) and from a real one that OpenSSL writes, the same hello fed
// in two reads cut at every byte, and the bytes it refuses.
#include "http/TlsClientHello.h"

#include <typeinfo>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "TlsHelloBytes.h"
#include "http/HttpRequestParser.h"

namespace kvproxy {
namespace {

using Result = RequestParser::ParseResult;

Result parseOnce(const std::string& bytes, TLSClientHelloRequest& hello, uint64_t& consumed)
{
    TLSClientHelloParse parser;
    consumed = 0;
    return parser.parse(hello, bytes, consumed);
}

TlsBytes bytesOf(std::initializer_list<int> values)
{
    TlsBytes out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// The extensions of kvtest::clientHello: supported_groups (x25519), then server_name.
TEST(TlsClientHello, TheRecordOfABuiltHello)
{
    const std::string bytes = kvtest::clientHello("tls.example.test");
    TLSClientHelloRequest hello;
    uint64_t consumed = 0;
    ASSERT_EQ(parseOnce(bytes, hello, consumed), RequestParser::Complete);
    // The server_name extension is the last: Complete on the host name's last byte.
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(hello.m_contentType, 22);
    EXPECT_EQ(hello.m_version, bytesOf({3, 1}));
    const int recordLength = static_cast<int>(bytes.size() - 5);
    const int handshakeLength = static_cast<int>(bytes.size() - 9);
    EXPECT_EQ(hello.m_length, bytesOf({recordLength >> 8, recordLength & 0xFF}));
    EXPECT_EQ(hello.m_handshakeType, 1);
    EXPECT_EQ(hello.m_handshakeLength, bytesOf({0, handshakeLength >> 8, handshakeLength & 0xFF}));
    EXPECT_EQ(hello.m_clientVersion, bytesOf({3, 3}));
    EXPECT_EQ(hello.m_random, TlsBytes(32, 0x11));
    EXPECT_EQ(hello.m_sessionIdLength, 32);
    EXPECT_EQ(hello.m_sessionId, TlsBytes(32, 0x22));
    EXPECT_EQ(hello.m_cipherSuitesLength, bytesOf({0, 2}));
    EXPECT_EQ(hello.m_cipherSuites, bytesOf({0x13, 0x01}));
    EXPECT_EQ(hello.m_compressionMethodsLength, 1);
    EXPECT_EQ(hello.m_compressionMethods, bytesOf({0}));
    const int nameBlock = 2 + 1 + 2 + 16;
    EXPECT_EQ(hello.m_extensionsLength, bytesOf({0, 8 + 4 + nameBlock}));
    ASSERT_EQ(hello.m_extensions.size(), 2u);
    EXPECT_EQ(hello.m_extensions[0], (TLSExtension{bytesOf({0, 0x0a}), bytesOf({0, 4}), bytesOf({0, 2, 0, 0x1d})}));
    EXPECT_EQ(hello.m_extensions[1].type, bytesOf({0, 0}));
    EXPECT_EQ(hello.m_extensions[1].length, bytesOf({0, nameBlock}));
    // Only the entry's header bytes: the name itself is in m_serverName.
    EXPECT_EQ(hello.m_extensions[1].data, bytesOf({0, 19, 0, 0, 16}));
    EXPECT_EQ(hello.m_serverNameExtensionLength, nameBlock);
    ASSERT_EQ(hello.m_serverNames.size(), 1u);
    EXPECT_EQ(hello.m_serverNames[0].listLength, bytesOf({0, 19}));
    EXPECT_EQ(hello.m_serverNames[0].nameLength, bytesOf({0, 16}));
    EXPECT_TRUE(hello.m_serverNames[0].hostName.empty());
    EXPECT_EQ(hello.m_serverName, "tls.example.test");
    EXPECT_EQ(hello.toString(), "");
}

TEST(TlsClientHello, CutAtEveryByteGivesTheSameRecord)
{
    const std::string bytes = kvtest::clientHello("cut.example.test");
    TLSClientHelloRequest whole;
    uint64_t consumed = 0;
    ASSERT_EQ(parseOnce(bytes, whole, consumed), RequestParser::Complete);
    const size_t nameStart = bytes.size() - 16;
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        TLSClientHelloParse parser;
        TLSClientHelloRequest hello;
        uint64_t first = 0;
        ASSERT_EQ(parser.parse(hello, std::string_view(bytes).substr(0, cut), first), RequestParser::Incomplete);
        EXPECT_EQ(first, cut + 1);
        if (cut > nameStart) {
            EXPECT_EQ(hello.m_serverName, bytes.substr(nameStart, cut - nameStart)) << "the name read so far";
        }
        uint64_t second = 0;
        ASSERT_EQ(parser.parse(hello, std::string_view(bytes).substr(cut), second), RequestParser::Complete);
        EXPECT_EQ(second, bytes.size() - cut);
        EXPECT_EQ(hello.m_serverName, whole.m_serverName);
        EXPECT_EQ(hello.m_extensions, whole.m_extensions);
        EXPECT_EQ(hello.m_random, whole.m_random);
        EXPECT_EQ(hello.m_cipherSuites, whole.m_cipherSuites);
    }
}

// A hello may go on in a second handshake record: that record's header is no part of the hello,
// wherever the first record ends. A following record of another kind ends the parse.
TEST(TlsClientHello, AHelloOverTwoRecordsKeepsItsName)
{
    const std::string one = kvtest::clientHello("two.example.test");
    const std::string message = one.substr(5);
    auto header = [](size_t length, char type = '\x16') {
        std::string h{type, '\x03', '\x01'};
        kvtest::put16(h, length);
        return h;
    };
    for (size_t cut = 1; cut < message.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string bytes =
            header(cut) + message.substr(0, cut) + header(message.size() - cut) + message.substr(cut);
        TLSClientHelloRequest hello;
        uint64_t consumed = 0;
        ASSERT_EQ(parseOnce(bytes, hello, consumed), RequestParser::Complete);
        EXPECT_EQ(consumed, bytes.size());
        EXPECT_EQ(hello.m_serverName, "two.example.test");
        const std::string alert = header(cut) + message.substr(0, cut) + header(2, '\x15') + "\x02\x28";
        TLSClientHelloRequest refused;
        EXPECT_EQ(parseOnce(alert, refused, consumed), RequestParser::Error);
    }
}

// A real client's hello: OpenSSL's, with its own extensions and cipher suites, in one record.
TEST(TlsClientHello, TheHelloOpenSslSends)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    SSL* ssl = SSL_new(context);
    SSL_set_tlsext_host_name(ssl, "real.example.test");
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    EXPECT_EQ(SSL_connect(ssl), -1); // waits for the server's answer
    std::string bytes(static_cast<size_t>(BIO_pending(out)), '\0');
    ASSERT_EQ(BIO_read(out, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    SSL_free(ssl);
    SSL_CTX_free(context);

    TLSClientHelloRequest hello;
    uint64_t consumed = 0;
    ASSERT_EQ(parseOnce(bytes, hello, consumed), RequestParser::Complete);
    EXPECT_EQ(consumed, bytes.size()) << "the parse ends with the extensions block";
    EXPECT_EQ(hello.m_serverName, "real.example.test");
    EXPECT_EQ(hello.m_random.size(), 32u);
    EXPECT_EQ(hello.m_cipherSuites.size(),
              (size_t{hello.m_cipherSuitesLength[0]} << 8) | hello.m_cipherSuitesLength[1]);
    EXPECT_GT(hello.m_cipherSuites.size(), 2u);
    EXPECT_GE(hello.m_extensions.size(), 3u);
    size_t extensionBytes = 0;
    for (const TLSExtension& extension : hello.m_extensions) {
        extensionBytes += 4 + ((size_t{extension.length[0]} << 8) | extension.length[1]);
    }
    EXPECT_EQ(extensionBytes, (size_t{hello.m_extensionsLength[0]} << 8) | hello.m_extensionsLength[1]);
}

struct HelloCase {
    const char* name;
    std::string bytes;
    Result result;
    uint64_t consumed;
    const char* serverName;
};

class TlsHelloCases : public ::testing::TestWithParam<HelloCase> {};

TEST_P(TlsHelloCases, ResultAndName)
{
    const HelloCase& c = GetParam();
    TLSClientHelloRequest hello;
    uint64_t consumed = 0;
    EXPECT_EQ(parseOnce(c.bytes, hello, consumed), c.result);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(hello.m_serverName, c.serverName);
}

// The fixed front of a hello up to its extensions length: record header, handshake header,
// version, random, no session id, one cipher suite, one compression method.
std::string front(const std::string& extensions)
{
    std::string body =
        std::string("\x03\x03", 2) + std::string(32, '\x11') + std::string("\x00\x00\x02\x13\x01\x01\x00", 7);
    kvtest::put16(body, extensions.size());
    body += extensions;
    std::string message = std::string("\x01\x00", 2);
    kvtest::put16(message, body.size());
    std::string record = "\x16\x03\x01";
    kvtest::put16(record, message.size() + body.size());
    return record + message + body;
}

const std::string kSixteen = "sixteen.example.";

INSTANTIATE_TEST_SUITE_P(
    Hellos, TlsHelloCases,
    ::testing::Values(
        HelloCase{"ApplicationData", "\x17\x03\x01", RequestParser::Error, 1, ""},
        HelloCase{"Alert", "\x15\x03\x01", RequestParser::Error, 1, ""},
        HelloCase{"HttpRequest", "GET / HTTP/1.1\r\n", RequestParser::Error, 1, ""},
        HelloCase{"MajorVersionTwo", "\x16\x02\x00", RequestParser::Error, 2, ""},
        HelloCase{"VersionThreeFour", "\x16\x03\x04", RequestParser::Error, 3, ""},
        HelloCase{"ServerHello", std::string("\x16\x03\x03\x00\x30\x02", 6), RequestParser::Error, 6, ""},
        HelloCase{"NoExtensions", front(""), RequestParser::Complete, 52, ""},
        HelloCase{"NoServerName", front(std::string("\x00\x0a\x00\x02\x00\x1d", 6)), RequestParser::Complete, 58, ""},
        // An empty server_name extension is recorded and the next extension read.
        HelloCase{"EmptyServerNameThenOther", front(std::string("\x00\x00\x00\x00\x00\x0a\x00\x02\x00\x1d", 10)),
                  RequestParser::Complete, 62, ""},
        // The server_name extension first: Complete at the end of the block, after the others.
        HelloCase{"ServerNameFirst",
                  front(std::string("\x00\x00\x00\x15\x00\x13\x00\x00\x10", 9) + kSixteen +
                        std::string("\x00\x0a\x00\x02\x00\x1d", 6)),
                  RequestParser::Complete, 52 + 9 + 16 + 6, "sixteen.example."},
        // An entry of another name type ends the parse when the extension ends; no name.
        HelloCase{"OtherNameType", front(std::string("\x00\x00\x00\x06\x00\x04\x01\x00\x01\x41", 10)),
                  RequestParser::Complete, 62, ""},
        HelloCase{"EmptyHostName", front(std::string("\x00\x00\x00\x05\x00\x03\x00\x00\x00", 9)),
                  RequestParser::Complete, 61, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsClientHelloParserKinds, AnotherKindOfRequestIsABadCast)
{
    TLSClientHelloParse parser;
    HttpRequest request;
    uint64_t consumed = 0;
    EXPECT_THROW(parser.parse(request, "\x16", consumed), std::bad_cast);
}

} // namespace
} // namespace kvproxy
