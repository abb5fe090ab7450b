/*
 * Checks the text form of property dictionaries: what is rendered must parse back equal, and text
 * outside the accepted format must give no dictionary at all. The refusals run as a table through
 * one parameterized test. A last test pins how values compare and describe themselves, which the
 * round trip relies on for its own comparison.
 */
#include "platform/store/PropertyFile.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PropertyFile, RoundTripsEveryKind)
{
    // The quote and line break in a key and the control byte in a value come back intact only if
    // the renderer escapes them.
    const PropertyDict dict{
        {"ServerAddresses", PropertyValue(PropertyArray{PropertyValue("10.0.0.1"), PropertyValue("2001:db8::1")})},
        {"SearchOrder", PropertyValue(int32_t{5000})},
        {"proxyConnectOrigSearchDomains", PropertyValue("proxyConnectDeleteValue")},
        {"nested",
         PropertyValue(PropertyDict{{"n", PropertyValue(int32_t{-1})}, {"quote\"\n", PropertyValue("\x01")}})}};
    const std::optional<PropertyDict> back = parsePropertyFile(renderPropertyFile(dict));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(dict, *back);
}

struct RefusedCase {
    const char* name;
    const char* text;
};

class PropertyFileRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PropertyFileRefuses, GivesNothing)
{
    EXPECT_FALSE(parsePropertyFile(GetParam().text).has_value());
}

// Valid JSON is not enough: 4294967296 is 2^32, so it does not fit an int32_t.
INSTANTIATE_TEST_SUITE_P(
    Table, PropertyFileRefuses,
    ::testing::Values(RefusedCase{"notJson", "{"}, RefusedCase{"array", "[1]"}, RefusedCase{"boolean", "{\"a\": true}"},
                      RefusedCase{"null", "{\"a\": null}"}, RefusedCase{"fraction", "{\"a\": 1.5}"},
                      RefusedCase{"beyond32Bits", "{\"a\": 4294967296}"},
                      RefusedCase{"tooDeep", "{\"a\":[[[[[[[[[[1]]]]]]]]]]}"}, RefusedCase{"empty", ""}),
    [](const auto& info) { return info.param.name; });

TEST(PropertyValue, EqualityIsDeepAndKindAware)
{
    EXPECT_EQ(PropertyValue(PropertyArray{PropertyValue("a")}), PropertyValue(PropertyArray{PropertyValue("a")}));
    // Text "1" and the number 1 stay different.
    EXPECT_NE(PropertyValue("1"), PropertyValue(int32_t{1}));
    EXPECT_NE(PropertyValue(PropertyDict{{"a", PropertyValue("x")}}),
              PropertyValue(PropertyDict{{"a", PropertyValue("y")}}));
    EXPECT_EQ(
        "{a = (\"x\", 2)}",
        PropertyValue(PropertyDict{{"a", PropertyValue(PropertyArray{PropertyValue("x"), PropertyValue(int32_t{2})})}})
            .describe());
}

} // namespace
} // namespace platform
