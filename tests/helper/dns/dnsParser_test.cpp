/*
 * Exercises the DNS codec on packets assembled byte by byte: the validity check, decoding,
 * building queries and responses, and rewriting addresses in place. The helpers header and answer
 * and the constant kQuestion are joined with operator+ into whole messages. Offsets follow from
 * that: the header takes 12 bytes, so the question name starts at offset 12, where kPtr points.
 * The table tests run one parser over all their cases with a new LogCapture for each, which shows
 * that a failed packet does not disturb the next.
 */
#include "dns/dnsParser.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace kvproxy {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes a 12-byte header with the fixed identifier 0x1234, big-endian counts, and zero for the
// authority and additional counts. The top bit of the flags separates the two kinds used here:
// 0x0100 is a query, 0x8180 a response.
Bytes header(uint16_t flags, uint16_t qd, uint16_t an)
{
    return {0x12,
            0x34,
            static_cast<uint8_t>(flags >> 8),
            static_cast<uint8_t>(flags),
            static_cast<uint8_t>(qd >> 8),
            static_cast<uint8_t>(qd),
            static_cast<uint8_t>(an >> 8),
            static_cast<uint8_t>(an),
            0,
            0,
            0,
            0};
}

// The left operand is taken by value, so the shared constants can be joined again and again
// without changing.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Question "ab.cd" A IN.
const Bytes kQuestion = {0x02, 'a', 'b', 0x02, 'c', 'd', 0x00, 0x00, 0x01, 0x00, 0x01};

// Builds one resource record of class IN with a TTL of 60 seconds. The data length is taken from
// the data, so a case that needs a wrong length spells out its bytes by hand. With kPtr and an A
// address the record is 2 + 10 + 4 = 16 bytes.
Bytes answer(const Bytes& name, uint16_t type, const Bytes& data)
{
    Bytes rr = name;
    rr.insert(rr.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0x00, 0x01, 0, 0, 0, 60,
                         static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())});
    return rr + data;
}

// A compression pointer: the two top bits mark it, and the remaining 14 bits hold the offset, here
// 12.
const Bytes kPtr = {0xC0, 0x0C};

// Network byte order, so the result compares directly with the addresses in a DnsMessage.
uint32_t addr(const char* text)
{
    uint32_t value = 0;
    inet_pton(AF_INET, text, &value);
    return value;
}

Bytes labels(size_t totalChars)
{
    // Labels of up to 63 characters joined by dots, `totalChars` characters of dotted text in all.
    Bytes name;
    size_t left = totalChars;
    while (left > 0) {
        // For 127 characters this gives labels of 63 and 63 with one dot between them. For 128 a
        // second 63 would leave just one character for the dot, so the labels become 63, 62 and 1.
        size_t n = std::min<size_t>(left, 63);
        if (left - n == 1) {
            --n; // a lone dot cannot end the text: leave room for one more label character
        }
        name.push_back(static_cast<uint8_t>(n));
        name.insert(name.end(), n, 'x');
        left -= n;
        if (left > 0) {
            --left; // the dot
        }
    }
    name.push_back(0);
    return name;
}

// `line` ("[level] text") is the only line logged; none when null.
void expectOneLine(const kvtest::LogCapture& log, const char* line, const char* name)
{
    if (line == nullptr) {
        EXPECT_TRUE(log.messages().empty()) << name << "\n" << log.text();
        return;
    }
    EXPECT_EQ(log.messages().size(), 1u) << name << "\n" << log.text();
    // The newline added to the expected text pins the end of the line, so a message with something
    // more after it fails. This matters for the cases whose line ends in an empty or partial name.
    EXPECT_NE(log.text().find(std::string(line) + "\n"), std::string::npos) << name << "\n" << log.text();
}

TEST(DnsParser, Validity)
{
    struct Case {
        const char* name;
        Bytes packet;
        bool valid;
        const char* line; // the one line logged, level first; null for none
    };
    // The limits are tested from both sides: 50 answers and 4 questions pass, 51 and 5 do not.
    // These packets hold a header and no records, so validity depends on the counts claimed and
    // not on whether the records exist. Fewer than 12 bytes are refused without a log line.
    const std::vector<Case> cases = {
        {"11 bytes", Bytes(11, 0), false, nullptr},
        {"bare query header", header(0x0100, 1, 0), true, nullptr},
        {"50 answers", header(0x8180, 1, 50), true, nullptr},
        {"51 answers", header(0x8180, 1, 51), false, "[debug] answer count is:51"},
        {"65535 answers", header(0x8180, 1, 0xFFFF), false, "[debug] answer count is:65535"},
        {"4 questions", header(0x0100, 4, 0), true, nullptr},
        {"5 questions", header(0x0100, 5, 0), false, "[debug] question count is:5"},
    };
    DnsParser parser;
    for (const auto& c : cases) {
        kvtest::LogCapture log(FarloLog::Debug);
        EXPECT_EQ(parser.isValidPacket(c.packet.data(), static_cast<uint32_t>(c.packet.size())), c.valid) << c.name;
        expectOneLine(log, c.line, c.name);
    }
}

TEST(DnsParser, Decode)
{
    struct Case {
        const char* name;
        Bytes packet;
        // Set from the header, so it is right even when decoding the rest fails.
        bool isQuery;
        // Stays empty on failure, even when the question itself was read correctly, as in the
        // "pointer into header" case.
        std::string domain;
        std::vector<uint32_t> addresses;
        const char* failure;
        const char* line; // the one line logged, level first; null for none
    };
    const Bytes a1 = {10, 0, 0, 1};
    const Bytes a2 = {10, 0, 0, 2};
    // Records other than A are stepped over, and a response without a question still yields its
    // addresses. In "pointer loop" the answer begins at 12 + 11 = 23 and its name points to 23,
    // that is, to itself, so following it has to end by a rule of the decoder. Pointers below 12
    // would read the header as a name and are refused. Question names may not be compressed at
    // all.
    const std::vector<Case> cases = {
        {"query", header(0x0100, 1, 0) + kQuestion, true, "ab.cd", {}, nullptr, nullptr},
        {"query without question", header(0x0100, 0, 0), true, "", {}, nullptr, nullptr},
        {"cname a aaaa a",
         header(0x8180, 1, 4) + kQuestion + answer(kPtr, 5, {0x01, 'z', 0xC0, 0x0C}) + answer(kPtr, 1, a1) +
             answer(kPtr, 28, Bytes(16, 0)) + answer(kPtr, 1, a2),
         false,
         "ab.cd",
         {addr("10.0.0.1"), addr("10.0.0.2")},
         nullptr,
         nullptr},
        {"no question, two answers",
         header(0x8180, 0, 2) + answer({0x01, 'q', 0x00}, 1, a1) + answer({0x01, 'q', 0x00}, 1, a2),
         false,
         "",
         {addr("10.0.0.1"), addr("10.0.0.2")},
         nullptr,
         nullptr},
        {"pointer into header",
         header(0x8180, 1, 1) + kQuestion + answer({0xC0, 0x05}, 1, a1),
         false,
         "",
         {},
         "decode dns answer section failed",
         "[error] decode dns answer section failed, "},
        {"a label, then a pointer into the header",
         header(0x8180, 1, 1) + kQuestion + answer({0x01, 'q', 0xC0, 0x05}, 1, a1),
         false,
         "",
         {},
         "decode dns answer section failed",
         "[error] decode dns answer section failed, q."},
        {"pointer loop",
         header(0x8180, 1, 1) + kQuestion + answer({0xC0, 23}, 1, a1),
         false,
         "",
         {},
         "decode dns answer section failed",
         "[error] decode dns answer section failed, "},
        {"answer data past the end",
         header(0x8180, 1, 1) + kQuestion + Bytes{0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10},
         false,
         "",
         {},
         "dns answer data is not true",
         "[error]  dns answer data is not true"},
        {"more answers counted than present",
         header(0x8180, 1, 3) + kQuestion + answer(kPtr, 1, a1),
         false,
         "",
         {addr("10.0.0.1")},
         "decode dns answer section failed",
         "[error] decode dns answer section failed, "},
        {"question cut short",
         header(0x8180, 2, 0) + kQuestion,
         false,
         "",
         {},
         "decode question section in response failed",
         "[error] decode question section in response failed"},
        {"compressed question name",
         header(0x0100, 1, 0) + Bytes{0xC0, 0x0C, 0, 1, 0, 1},
         true,
         "",
         {},
         "decode dns question section failed",
         "[error] decode dns question section failed"},
        {"127-character name",
         header(0x0100, 1, 0) + labels(127) + Bytes{0, 1, 0, 1},
         true,
         std::string(),
         {},
         nullptr,
         nullptr},
        {"128-character name",
         header(0x0100, 1, 0) + labels(128) + Bytes{0, 1, 0, 1},
         true,
         "",
         {},
         "decode dns question section failed",
         "[error] decode dns question section failed"},
        {"label running past the end",
         header(0x0100, 1, 0) + Bytes{0x3F, 'a'},
         true,
         "",
         {},
         "decode dns question section failed",
         "[error] decode dns question section failed"},
    };
    DnsParser parser;
    for (const auto& c : cases) {
        kvtest::LogCapture log(FarloLog::Debug);
        DnsMessage m = parser.decode(c.packet.data(), static_cast<uint32_t>(c.packet.size()));
        EXPECT_EQ(m.isQuery, c.isQuery) << c.name;
        // 127 characters is the longest name accepted; its length is compared instead of spelling
        // the text out in the table.
        if (std::string(c.name) == "127-character name") {
            EXPECT_EQ(m.domain.size(), 127u) << c.name;
        } else {
            EXPECT_EQ(m.domain, c.domain) << c.name;
        }
        EXPECT_EQ(m.addresses, c.addresses) << c.name;
        // EXPECT_STREQ compares the text and treats two null pointers as equal, which covers the
        // successful cases.
        EXPECT_STREQ(m.failure, c.failure) << c.name;
        expectOneLine(log, c.line, c.name);
    }
}

TEST(DnsParser, BuildQuery)
{
    DnsParser parser;
    const Bytes q = parser.buildQuery("ab.cd");
    // 12 header bytes plus the 11-byte question for "ab.cd".
    ASSERT_EQ(q.size(), 23u);
    // The first two bytes are the identifier, which differs between calls, so the comparisons
    // start behind it.
    EXPECT_EQ(Bytes(q.begin() + 2, q.begin() + 12), (Bytes{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(q.begin() + 12, q.end()), kQuestion);
    // A trailing dot adds no empty label: both spellings produce the same question.
    const Bytes dotted = parser.buildQuery("ab.cd.");
    EXPECT_EQ(Bytes(dotted.begin() + 2, dotted.end()), Bytes(q.begin() + 2, q.end()));
    // An empty name asks for the root, a single zero byte followed by type A and class IN.
    const Bytes root = parser.buildQuery("");
    EXPECT_EQ(Bytes(root.begin() + 12, root.end()), (Bytes{0x00, 0x00, 0x01, 0x00, 0x01}));
    // A label the wire format cannot carry is refused rather than sent corrupted.
    EXPECT_TRUE(parser.buildQuery(std::string(64, 'a') + ".com").empty());
    // A refused name gives an empty vector, which differs from the root query's 17 bytes; callers
    // must check for it before sending. One label holds at most 63 bytes, so both 64 and 300 are
    // too long.
    EXPECT_TRUE(parser.buildQuery(std::string(300, 'a')).empty());
    // Identifiers are not a fixed or trivially repeated value.
    bool differs = false;
    // Two identifiers of 16 bits can be equal by chance, so one differing query in up to eight is
    // enough.
    for (int i = 0; i < 8 && !differs; ++i) {
        const Bytes other = parser.buildQuery("ab.cd");
        differs = other[0] != q[0] || other[1] != q[1];
    }
    EXPECT_TRUE(differs);
}

TEST(DnsParser, ReplaceAnswerAddress)
{
    DnsParser parser;
    const Bytes cname = answer(kPtr, 5, {0x01, 'z', 0xC0, 0x0C});
    // The CNAME stands before the A record, so the rewrite has to walk over it by its length to
    // find the four bytes to change.
    Bytes response = header(0x8180, 1, 2) + kQuestion + cname + answer(kPtr, 1, {10, 0, 0, 1});
    const Bytes before = response;
    const uint32_t replacement = addr("192.0.2.7");
    parser.replaceAnswerAddress(response.data(), static_cast<uint32_t>(response.size()), &replacement);
    ASSERT_EQ(response.size(), before.size());
    // Everything but the last four bytes must be untouched, the CNAME's data included.
    EXPECT_EQ(Bytes(response.begin(), response.end() - 4), Bytes(before.begin(), before.end() - 4));
    EXPECT_EQ(Bytes(response.end() - 4, response.end()), (Bytes{192, 0, 2, 7}));

    // The query bit alone protects this packet: it carries an A record that would be rewritten in
    // a response.
    Bytes query = header(0x0100, 1, 1) + kQuestion + answer(kPtr, 1, {10, 0, 0, 1});
    const Bytes queryBefore = query;
    parser.replaceAnswerAddress(query.data(), static_cast<uint32_t>(query.size()), &replacement);
    EXPECT_EQ(query, queryBefore);

    // Counts larger than the records present stop the walk at the end of the packet.
    Bytes truncated = header(0x8180, 1, 9) + kQuestion + answer(kPtr, 1, {10, 0, 0, 1});
    EXPECT_STREQ(parser.replaceAnswerAddress(truncated.data(), static_cast<uint32_t>(truncated.size()), &replacement),
                 "decode dns answer section failed");
    // The record present was rewritten before the walk failed, and the change is not undone, so a
    // returned failure does not mean an unchanged packet.
    EXPECT_EQ(Bytes(truncated.end() - 4, truncated.end()), (Bytes{192, 0, 2, 7}));
}

// Copies the packet into a new buffer with 32 bytes of headroom in front. buildResponse changes
// the query it is given, so each call gets its own copy and the Bytes stay intact.
BufferPtr bufferOf(const Bytes& bytes)
{
    BufferPtr buffer(new BufferAllocatedType(bytes.size() + 64, 0));
    buffer->initHeadroom(32);
    buffer->append(bytes.data(), bytes.size());
    return buffer;
}

TEST(DnsParser, BuildResponse)
{
    DnsParser parser;
    const Bytes queryBytes = parser.buildQuery("ab.cd");
    BufferPtr query = bufferOf(queryBytes);
    BufferPtr response = parser.buildResponse(query, {addr("192.0.2.9")});
    ASSERT_TRUE(response);
    // The 23-byte query plus one 16-byte A record.
    ASSERT_EQ(response->size(), 39u);
    const Bytes out(response->data(), response->data() + response->size());
    EXPECT_EQ(out[0], queryBytes[0]);
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 12), (Bytes{0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}));
    // The record's name is a pointer to the question at offset 12, followed by type A, class IN, a
    // TTL of 0x3C = 60 seconds, length 4 and the address.
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), (Bytes{0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0x3C, 0, 4, 192, 0, 2, 9}));
    // The query passed in now carries the response header.
    EXPECT_EQ(Bytes(query->data(), query->data() + 12), Bytes(out.begin(), out.begin() + 12));
    // And the response reads back as one.
    DnsMessage decoded = parser.decode(response->data(), static_cast<uint32_t>(response->size()));
    EXPECT_EQ(decoded.domain, "ab.cd");
    EXPECT_EQ(decoded.addresses, std::vector<uint32_t>{addr("192.0.2.9")});

    // A trailing EDNS record is left out rather than counted wrong; every address gets a record.
    Bytes withOpt = queryBytes + Bytes{0x00, 0x00, 0x29, 0x10, 0x00, 0, 0, 0, 0, 0, 0};
    withOpt[11] = 1; // ARCOUNT
    BufferPtr two = parser.buildResponse(bufferOf(withOpt), {addr("10.0.0.1"), addr("10.0.0.2")});
    ASSERT_TRUE(two);
    // The question part stays 23 bytes and two 16-byte records follow, 55 in all; the OPT record's
    // 11 bytes are gone.
    EXPECT_EQ(two->size(), 23u + 32u);
    decoded = parser.decode(two->data(), static_cast<uint32_t>(two->size()));
    EXPECT_EQ(decoded.addresses, (std::vector<uint32_t>{addr("10.0.0.1"), addr("10.0.0.2")}));

    // No addresses means no response: the result is a null pointer, not an answer with zero
    // records. The same comes back when the question cannot be read, as with a label that claims
    // five bytes and has one, so callers must test the pointer.
    EXPECT_FALSE(parser.buildResponse(bufferOf(queryBytes), {}));
    EXPECT_FALSE(parser.buildResponse(bufferOf(header(0x0100, 1, 0) + Bytes{0x05, 'a'}), {addr("10.0.0.1")}));
}

} // namespace
} // namespace kvproxy
