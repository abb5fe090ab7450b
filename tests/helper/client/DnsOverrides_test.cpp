/*
 * Checks how DNS override lists are merged into a divert configuration, both as text and as the
 * parsed document. A table of cases feeds mergeDnsOverrides directly and compares the JSON it
 * returns with an exact string. The next test goes through parseDnsOverrides, which takes its
 * overrides from m_mobile_cdn in the ClientConfigure singleton, so it resets that singleton at its
 * start and end. The last test gives each argument in turn a very deeply nested text.
 */
#include "client/DnsOverrides.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"

namespace kvproxy {
namespace {

// One row of the table. The merged text is compared as a string, so key order and the absence of
// blanks count as well as the values.
struct MergeCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* overrides;
    const char* divert;
    const char* merged;
};

const MergeCase kCases[] = {
    {"appends_both_lists_as_they_are", R"({"dnsResponseReplace":[{"domain":"a","ip":"1.1.1.1"}],"dnsCache":[]})",
     R"({ "divert": {} })", R"({"divert":{},"dnsResponseReplace":[{"domain":"a","ip":"1.1.1.1"}],"dnsCache":[]})"},
    // The last override of a domain wins; it replaces the first document entry only.
    {"first_entry_takes_the_last_override",
     R"({"dnsResponseReplace":[{"domain":"a","ip":"1.1.1.1"},{"domain":"a","ip":"2.2.2.2"}]})",
     R"({"dnsResponseReplace":[{"domain":"a","ip":"9.9.9.9"},{"domain":"a","ip":"8.8.8.8"}]})",
     R"({"dnsResponseReplace":[{"domain":"a","ip":"2.2.2.2"},{"domain":"a","ip":"8.8.8.8"}]})"},
    {"unmatched_override_is_appended", R"({"dnsResponseReplace":[{"domain":"b","ip":"1.1.1.1"}]})",
     R"({"dnsResponseReplace":[{"domain":"a","ip":"9.9.9.9"}]})",
     R"({"dnsResponseReplace":[{"domain":"a","ip":"9.9.9.9"},{"domain":"b","ip":"1.1.1.1"}]})"},
    {"entry_without_ip_is_left_and_uses_the_override", R"({"dnsResponseReplace":[{"domain":"a","ip":"1.1.1.1"}]})",
     R"({"dnsResponseReplace":[{"domain":"a"}]})", R"({"dnsResponseReplace":[{"domain":"a"}]})"},
    {"cache_drops_empty_addresses", R"({"dnsCache":[{"domainName":"c","localIp":["","10.1.1.1",7]}]})",
     R"({"dnsCache":[{"domainName":"c","localIp":["9.9.9.9"]},{"domainName":"d","localIp":[]}]})",
     R"({"dnsCache":[{"domainName":"c","localIp":["10.1.1.1"]},{"domainName":"d","localIp":[]}]})"},
    {"cache_gains_missing_names", R"({"dnsCache":[{"domainName":"e","localIp":["1.2.3.4"]}]})", R"({"dnsCache":[]})",
     R"({"dnsCache":[{"domainName":"e","localIp":["1.2.3.4"]}]})"},
    {"list_of_another_class_is_not_merged_but_text_is_compacted",
     R"({"dnsResponseReplace":{"domain":"a"},"dnsCache":[{"domainName":"e","localIp":[]}]})",
     R"({ "divert" : { }, "dnsCache" : "none" })", R"({"divert":{},"dnsCache":"none"})"},
    {"entries_of_another_class_are_skipped", R"({"dnsResponseReplace":[5,{"domain":"a","ip":"1.1.1.1"}]})",
     R"({"dnsResponseReplace":["x",{"domain":7,"ip":"0"},{"domain":"a","ip":"0"}]})",
     R"({"dnsResponseReplace":["x",{"domain":7,"ip":"0"},{"domain":"a","ip":"1.1.1.1"}]})"},
    {"invalid_divert_text_becomes_null", R"({"dnsCache":[]})", R"({"divert": )", "null"},
    {"root_array_is_left_as_it_is", R"({"dnsCache":[]})", R"([1, 2])", "[1,2]"},
    {"invalid_overrides_merge_nothing", R"({"dnsCache": [)", R"({"divert": {}})", R"({"divert":{}})"},
};

class DnsOverridesTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(DnsOverridesTest, MergesIntoTheDivertText)
{
    const MergeCase& c = GetParam();
    // Overrides come first and the divert text second; both are JSON texts, so swapping them would
    // still compile.
    EXPECT_EQ(mergeDnsOverrides(c.overrides, c.divert), c.merged);
}

INSTANTIATE_TEST_SUITE_P(Table, DnsOverridesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DnsOverrides, WithoutOverridesTheTextPassesByteForByte)
{
    // Starts without override text that an earlier test may have left in the singleton.
    Singleton<ClientConfigure>::resetInstance();
    // The odd blanks and the line break would vanish if the text were parsed and written again, so
    // finding them unchanged shows that it was not rewritten.
    std::string text = "{ \"divert\" :\n {} }  ";
    rapidjson::Document document;
    JsonText read = parseConfigText(text, document);
    parseDnsOverrides(text, document, read);
    EXPECT_EQ(text, "{ \"divert\" :\n {} }  ");
    EXPECT_FALSE(json::has(&document, "dnsCache"));
    // Two empty lists already count as overrides: both keys are appended after divert and the text
    // becomes compact.
    Singleton<ClientConfigure>::instance()->m_mobile_cdn = R"({"dnsResponseReplace":[],"dnsCache":[]})";
    parseDnsOverrides(text, document, read);
    EXPECT_EQ(text, R"({"divert":{},"dnsResponseReplace":[],"dnsCache":[]})");
    EXPECT_TRUE(json::has(&document, "dnsCache")) << "the document every reader takes is merged too";
    std::string garbage = "{";
    read = parseConfigText(garbage, document);
    parseDnsOverrides(garbage, document, read);
    EXPECT_EQ(garbage, "null");
    EXPECT_TRUE(document.IsNull());
    Singleton<ClientConfigure>::resetInstance();
}

TEST(DnsOverrides, HostileNestingIsRefusedNotRecursed)
{
    // The brackets balance, so the text is well-formed JSON and only its depth can get it refused.
    // One stack frame per level would mean 100000 nested calls.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(mergeDnsOverrides(R"({"dnsCache":[]})", deep), "null");
    EXPECT_EQ(mergeDnsOverrides(deep, R"({"a":1})"), R"({"a":1})");
}

} // namespace
} // namespace kvproxy
