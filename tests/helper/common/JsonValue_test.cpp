/*
 * Feeds short configuration texts to the parser and checks what the lookup helpers then find. Each
 * text is parsed into a document of its own, and members are read from it by name, by number class
 * or through the key and value pairs of global_config. Failed parses are checked through the
 * lookups too: they find nothing.
 */
#include "common/JsonValue.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct TextCase {
    const char* name;
    std::string text;
    bool hasServer;
};

TEST(JsonValue, ReadsTextWithOrWithoutByteOrderMark)
{
    const std::string doc = R"({"server": 1})";
    // Each byte of the mark is optional on its own, so a partial mark is skipped too. The
    // embedded_nul text is built with an explicit length of 15 (13 for the object, the NUL and one
    // brace) because a plain C string would end at the NUL; what follows the NUL does not spoil
    // the parse.
    const TextCase cases[] = {
        {"plain", doc, true},
        {"bom", "\xEF\xBB\xBF" + doc, true},
        {"ef_only", "\xEF" + doc, true},
        {"bb_bf", "\xBB\xBF" + doc, true},
        {"bf_only", "\xBF" + doc, true},
        {"empty", "", false},
        {"trailing_garbage", doc + " x", false},
        {"comment", "/* c */" + doc, false},
        {"deep", std::string(200000, '[') + std::string(200000, ']'), false},
        {"embedded_nul", std::string("{\"server\": 1}\0{", 15), true},
    };
    for (const TextCase& c : cases) {
        rapidjson::Document document;
        parseConfigText(c.text, document);
        EXPECT_EQ(json::has(&document, "server"), c.hasServer) << c.name;
    }
}

TEST(JsonValue, NumberClasses)
{
    rapidjson::Document d;
    parseConfigText(R"({"u": 4294967295, "big": 4294967296, "neg": -1, "frac": 5.0, "exp": 5e0, "null": null})", d);
    EXPECT_TRUE(json::isUnsigned(json::member(d, "u")));
    // 4294967295 is above 2147483647, the largest signed 32-bit value, so it is unsigned only.
    EXPECT_FALSE(json::isSigned(json::member(d, "u")));
    EXPECT_FALSE(json::isUnsigned(json::member(d, "big")));
    EXPECT_TRUE(json::isSigned(json::member(d, "neg")));
    EXPECT_FALSE(json::isUnsigned(json::member(d, "neg")));
    // A fraction or an exponent makes the number a double, even where its value is whole.
    EXPECT_FALSE(json::isUnsigned(json::member(d, "frac")));
    EXPECT_FALSE(json::isSigned(json::member(d, "exp")));
    EXPECT_TRUE(json::has(&d, "null")); // present, of no class
    EXPECT_FALSE(json::has(&d, "missing"));
}

TEST(JsonValue, GlobalConfigTakesTheFirstMatchingEntry)
{
    rapidjson::Document d;
    parseConfigText(R"({"global_config": [5, {"key": 1}, {"value": "x"},
        {"key": "DOVERIZ_AUTH_METHOD", "value": "first"}, {"key": "DOVERIZ_AUTH_METHOD", "value": "second"},
        {"key": "NO_VALUE"}]})",
                    d);
    const JsonValue* first = getGlobalConfigValue(d, "DOVERIZ_AUTH_METHOD");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetString(), "first");
    // An entry without a value gives a pointer to a null value, while an unknown key gives
    // nullptr. Callers must test for both before reading a string.
    const JsonValue* noValue = getGlobalConfigValue(d, "NO_VALUE");
    ASSERT_NE(noValue, nullptr);
    EXPECT_TRUE(noValue->IsNull());
    EXPECT_EQ(getGlobalConfigValue(d, "DOVERIZ_AUTH"), nullptr);

    rapidjson::Document notList;
    parseConfigText(R"({"global_config": {"key": "DOVERIZ_AUTH_METHOD", "value": "x"}})", notList);
    EXPECT_EQ(getGlobalConfigValue(notList, "DOVERIZ_AUTH_METHOD"), nullptr);
}

} // namespace
} // namespace kvproxy
