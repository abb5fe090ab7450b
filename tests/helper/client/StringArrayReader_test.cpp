/*
 * Checks how readStringArray fills a set from a JSON array and picks out one first text. A table
 * covers the array's possible contents, and a final call covers the flag that turns the first text
 * off.
 */
#include "client/StringArrayReader.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

TEST(StringArrayReader, FillsTheSetAndTakesTheFirstNonEmptyText)
{
    struct Case {
        const char* section;
        // What the caller already holds. A non-empty value is kept, so "z" survives an array that
        // begins with "a".
        std::string firstIn;
        // True for an array, even an empty one; false when the key is missing or holds a plain
        // string.
        bool result;
        std::set<std::string> values;
        std::string firstOut;
    };
    const Case cases[] = {
        {R"({"k":["a","b","a"]})", "", true, {"a", "b"}, "a"},
        {R"({"k":["a","b","a"]})", "z", true, {"a", "b"}, "z"},
        {R"({"k":["","b"]})", "", true, {"", "b"}, "b"},
        {R"({"k":[5,"b",{}]})", "", true, {"b"}, "b"}, // entries that are no strings are no addresses
        {R"({"k":[]})", "", true, {}, ""},
        {R"({"x":[]})", "", false, {}, ""},
        {R"({"k":"a"})", "", false, {}, ""},
    };
    for (const Case& c : cases) {
        rapidjson::Document document;
        parseConfigText(c.section, document);
        std::set<std::string> values;
        std::string first = c.firstIn;
        EXPECT_EQ(readStringArray(values, first, document, "k", true), c.result) << c.section;
        EXPECT_EQ(values, c.values) << c.section;
        EXPECT_EQ(first, c.firstOut) << c.section;
    }
    rapidjson::Document document;
    parseConfigText(R"({"k":["a"]})", document);
    std::set<std::string> values;
    std::string first;
    // With the last argument false, the first text stays as it was, although the array has a
    // usable entry.
    readStringArray(values, first, document, "k", false);
    EXPECT_EQ(first, "");
}

} // namespace
} // namespace kvproxy
