// The local DNS responder's answers: A questions get the address, other types an empty answer,
// queries with an EDNS record well-formed answers without it, and what is no query nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "dns/DnsLocalAnswer.h"
#include "dns/dnsParser.h"
#include "support/HexBytes.h"

namespace {

using kvproxy::DnsLocalAnswer;
using kvtest::fromHex;
using kvtest::toHex;

// "example.org" A, IN, id 0x1234, RD.
const std::string kHeader = "1234 0100 0001 0000 0000 0000";
const std::string kName = "076578616d706c65 036f7267 00";
const std::string kOpt = "00 0029 1000 00000000 0000"; // EDNS OPT, 4096-byte payload

struct AnswerCase {
    const char* name;
    std::string query;
    DnsLocalAnswer::Status status;
    std::string answer; // hex of the whole response
};

class DnsLocalAnswerCases : public testing::TestWithParam<AnswerCase> {};

TEST_P(DnsLocalAnswerCases, AnswersFromTheQuestion)
{
    const AnswerCase& c = GetParam();
    const DnsLocalAnswer answer = kvproxy::buildDnsLocalAnswer(fromHex(c.query), inet_addr("10.7.8.9"));
    ASSERT_EQ(answer.status, c.status);
    EXPECT_EQ(toHex(answer.message), toHex(fromHex(c.answer)));
    if (c.status == DnsLocalAnswer::Status::Answer) {
        // The engine's own DNS codec reads it as a response to the name.
        kvproxy::DnsParser parser;
        ASSERT_TRUE(parser.isValidPacket(answer.message.data(), static_cast<uint32_t>(answer.message.size())));
        const kvproxy::DnsMessage message =
            parser.decode(answer.message.data(), static_cast<uint32_t>(answer.message.size()));
        EXPECT_FALSE(message.isQuery);
        EXPECT_EQ(message.domain, "example.org");
    }
}

const std::string kAnswerA = "c00c 0001 0001 0000003c 0004 0a070809";

INSTANTIATE_TEST_SUITE_P(
    Cases, DnsLocalAnswerCases,
    testing::Values(
        AnswerCase{"a", kHeader + kName + "0001 0001", DnsLocalAnswer::Status::Answer,
                   "1234 8180 0001 0001 0000 0000" + kName + "0001 0001" + kAnswerA},
        // An AAAA question gets no A record: no error, no answers.
        AnswerCase{"aaaa", kHeader + kName + "001c 0001", DnsLocalAnswer::Status::Answer,
                   "1234 8180 0001 0000 0000 0000" + kName + "001c 0001"},
        AnswerCase{"https", kHeader + kName + "0041 0001", DnsLocalAnswer::Status::Answer,
                   "1234 8180 0001 0000 0000 0000" + kName + "0041 0001"},
        // With an EDNS OPT record behind the question the answer still follows the question.
        AnswerCase{"edns", "1234 0100 0001 0000 0000 0001" + kName + "0001 0001" + kOpt, DnsLocalAnswer::Status::Answer,
                   "1234 8180 0001 0001 0000 0000" + kName + "0001 0001" + kAnswerA},
        AnswerCase{"edns_aaaa", "1234 0100 0001 0000 0000 0001" + kName + "001c 0001" + kOpt,
                   DnsLocalAnswer::Status::Answer, "1234 8180 0001 0000 0000 0000" + kName + "001c 0001"},
        AnswerCase{"short_header", "1234 0100 0001 0000 0000 00", DnsLocalAnswer::Status::Malformed, ""},
        AnswerCase{"no_question", "1234 0100 0000 0000 0000 0000" + kName + "0001 0001",
                   DnsLocalAnswer::Status::Malformed, ""},
        AnswerCase{"name_runs_out", kHeader + "076578616d70", DnsLocalAnswer::Status::Malformed, ""},
        AnswerCase{"no_type", kHeader + kName + "0001", DnsLocalAnswer::Status::Malformed, ""},
        AnswerCase{"compressed_question", kHeader + "c00c 0001 0001", DnsLocalAnswer::Status::Malformed, ""}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(DnsLocalAnswer, RefusesNamesLongerThanDnsAllows)
{
    std::string name;
    for (int i = 0; i < 5; ++i) {
        name += "3f" + std::string(126, '6'); // 63 bytes of 'f'
    }
    const DnsLocalAnswer answer =
        kvproxy::buildDnsLocalAnswer(fromHex(kHeader + name + "00 0001 0001"), inet_addr("10.7.8.9"));
    EXPECT_EQ(answer.status, DnsLocalAnswer::Status::Malformed);
}

} // namespace
