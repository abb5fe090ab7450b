/*
 * Checks reading and rewriting of resolver file text, with no file involved. Parsing turns text
 * into a server list and a search list; rendering takes a base text and settings and gives the new
 * text, or nothing when a value is refused. Both run as tables, one row per case, and the row's
 * name becomes the test's name.
 */
#include "platform/store/ResolvConf.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct ParseCase {
    const char* name;
    const char* text;
    std::vector<std::string> servers;
    std::vector<std::string> domains;
};

class ResolvConfParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ResolvConfParse, ReadsServersAndSearchList)
{
    const ResolverSettings settings = parseResolvConf(GetParam().text);
    EXPECT_EQ(GetParam().servers, settings.servers);
    EXPECT_EQ(GetParam().domains, settings.searchDomains);
}

// "search" and "domain" set the same list and the later line replaces the earlier one, so "search
// a.example b.example" followed by "domain c.example" leaves only c.example. A keyword without a
// value adds no entry, not an empty one.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolvConfParse,
    ::testing::Values(
        ParseCase{"empty", "", {}, {}},
        ParseCase{"servers", "nameserver 10.0.0.1\nnameserver 2001:db8::1\n", {"10.0.0.1", "2001:db8::1"}, {}},
        ParseCase{
            "commentsAndOptions", "# generated\n; old\noptions ndots:2\nnameserver 1.1.1.1 # x\n", {"1.1.1.1"}, {}},
        ParseCase{"lastSearchWins", "search a.example b.example\ndomain c.example\n", {}, {"c.example"}},
        ParseCase{
            "searchAfterDomain", "domain c.example\nsearch a.example b.example\n", {}, {"a.example", "b.example"}},
        ParseCase{"tabsAndNoNewline", "nameserver\t9.9.9.9", {"9.9.9.9"}, {}},
        ParseCase{"keywordWithoutValue", "nameserver\nsearch\n", {}, {}},
        ParseCase{"commentedKeyword", "#nameserver 8.8.8.8\n", {}, {}}),
    [](const auto& info) { return info.param.name; });

struct RenderCase {
    const char* name;
    const char* base;
    ResolverSettings settings;
    // Holds std::nullopt where the settings must be refused as a whole.
    std::optional<std::string> expected;
};

class ResolvConfRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(ResolvConfRender, ReplacesOnlyServersAndSearch)
{
    EXPECT_EQ(GetParam().expected, renderResolvConf(GetParam().base, GetParam().settings));
}

// In the first row both the old nameserver and the old search line go, the comment and options
// stay in order, and the new server is appended; the empty domain list writes no search line. An
// empty list is therefore fine, while a list holding an empty name is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolvConfRender,
    ::testing::Values(RenderCase{"keepsOtherLines",
                                 "# mine\nnameserver 192.0.2.1\noptions edns0\nsearch old.example\n",
                                 {{"10.10.10.53"}, {}},
                                 "# mine\noptions edns0\nnameserver 10.10.10.53\n"},
                      RenderCase{"searchThenServers",
                                 "",
                                 {{"10.0.0.1", "2001:db8::53"}, {"a.example"}},
                                 "search a.example\nnameserver 10.0.0.1\nnameserver 2001:db8::53\n"},
                      RenderCase{"canonicalAddress", "", {{"2001:0db8:0:0::0053"}, {}}, "nameserver 2001:db8::53\n"},
                      // A value must never add a line or a word of its own to the file.
                      RenderCase{"serverWithLineBreak", "", {{"10.0.0.1\noptions debug"}, {}}, std::nullopt},
                      RenderCase{"serverNotAddress", "", {{"resolver.example"}, {}}, std::nullopt},
                      RenderCase{"domainWithBlank", "", {{"10.0.0.1"}, {"a.example evil.example"}}, std::nullopt},
                      RenderCase{
                          "domainWithLineBreak", "", {{"10.0.0.1"}, {"a.example\nnameserver 6.6.6.6"}}, std::nullopt},
                      RenderCase{"emptyDomain", "", {{}, {""}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace platform
