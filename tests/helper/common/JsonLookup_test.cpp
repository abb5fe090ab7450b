// The engine's one deep copy, one writer and one port rule for configuration documents, and the
// nesting bound that keeps every recursive walk of a hostile document off the end of the stack.
#include "common/JsonLookup.h"

#include <string>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

// A value nested `levels` arrays deep, built without the parser (which refuses such text).
JsonValue nested(size_t levels, rapidjson::Document::AllocatorType& allocator)
{
    // The innermost array is already level one, so the loop adds levels - 1 wrappers: nested(3)
    // gives [[[]]].
    JsonValue value(rapidjson::kArrayType);
    for (size_t level = 1; level < levels; ++level) {
        JsonValue outer(rapidjson::kArrayType);
        outer.PushBack(value, allocator);
        // RapidJSON assignment and PushBack move their source and leave it null. Each round
        // therefore costs the same at any depth, and nothing is copied recursively while the value
        // is built.
        value = outer;
    }
    return value;
}

TEST(JsonText, ReadsTellHowTheTextWasTaken)
{
    struct Case {
        const char* name;
        std::string text;
        JsonText read;
    };
    // The bound is inclusive: kMaxJsonDepth open brackets parse and one more is TooDeep. Brackets
    // inside a string are text and do not count, so a thousand of them still parse.
    const Case cases[] = {
        {"object", R"({"a":[1,{"b":2}]})", JsonText::Parsed},
        {"not json", "{", JsonText::NotJson},
        {"at the bound", std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), JsonText::Parsed},
        {"one beyond", std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), JsonText::TooDeep},
        // About 200 KB nested 100,000 levels deep, as a hostile document would be.
        {"hostile", R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", JsonText::TooDeep},
        {"brackets in strings", R"({"a":")" + std::string(1000, '[') + R"("})", JsonText::Parsed},
    };
    for (const Case& c : cases) {
        rapidjson::Document document;
        EXPECT_EQ(parseConfigText(c.text, document), c.read) << c.name;
        // After a failed read the document is an empty object, so callers can look up members
        // without first checking the result.
        if (c.read != JsonText::Parsed) {
            EXPECT_TRUE(document.IsObject() && document.MemberCount() == 0) << c.name;
        }
    }
}

TEST(JsonLookup, DeepValuesAreRefusedByTheWalksThatRecurse)
{
    rapidjson::Document document;
    JsonValue deep = nested(100000, document.GetAllocator());
    EXPECT_FALSE(json::depthWithin(deep));
    // A value that is too deep is written as "null", which is still valid JSON, so the text alone
    // does not tell a refusal from a real null.
    EXPECT_EQ(json::writeCompact(deep), "null");
    rapidjson::Document target;
    // Starts as an object so that the IsNull check below proves that a refused copy resets its
    // target.
    JsonValue copied(rapidjson::kObjectType);
    EXPECT_FALSE(json::copy(deep, copied, target.GetAllocator()));
    EXPECT_TRUE(copied.IsNull());

    JsonValue fine = nested(kMaxJsonDepth, document.GetAllocator());
    EXPECT_TRUE(json::depthWithin(fine));
    EXPECT_FALSE(json::depthWithin(nested(kMaxJsonDepth + 1, document.GetAllocator())));
    EXPECT_TRUE(json::copy(fine, copied, target.GetAllocator()));
    EXPECT_EQ(json::writeCompact(copied), json::writeCompact(fine));
}

TEST(JsonLookup, CopyKeepsEveryClassAndOrder)
{
    rapidjson::Document source;
    // Member "z" stands before "a" to show that order is kept, not sorted. 4294967296 needs more
    // than 32 bits, and the string holds a NUL in its middle, which a copy by C string would cut
    // to "t".
    const std::string text = R"({"z":1,"a":[-1,4294967296,1.5,true,false,null,"t\u0000x"],"o":{}})";
    ASSERT_EQ(parseConfigText(text, source), JsonText::Parsed);
    rapidjson::Document target;
    JsonValue copied;
    ASSERT_TRUE(json::copy(source, copied, target.GetAllocator()));
    EXPECT_EQ(json::writeCompact(copied), R"({"z":1,"a":[-1,4294967296,1.5,true,false,null,"t\u0000x"],"o":{}})");
}

TEST(JsonLookup, PortsAboveSixteenBitsAreRefusedWithANote)
{
    rapidjson::Document document;
    ASSERT_EQ(parseConfigText(R"({"a":0,"b":65535,"c":65536,"d":4294967295,"e":-1,"f":"80"})", document),
              JsonText::Parsed);
    ConfigNotes notes;
    EXPECT_EQ(json::portMember(document, "a", notes), 0);
    EXPECT_EQ(json::portMember(document, "b", notes), 65535);
    // Cut to 16 bits, 65536 would become port 0 and 4294967295 would become 65535; both are
    // refused instead.
    EXPECT_EQ(json::portMember(document, "c", notes), std::nullopt);
    EXPECT_EQ(json::portMember(document, "d", notes), std::nullopt);
    EXPECT_EQ(json::portMember(document, "e", notes), std::nullopt);
    EXPECT_EQ(json::portMember(document, "f", notes), std::nullopt);
    EXPECT_EQ(json::portMember(document, "missing", notes), std::nullopt);
    // Only unsigned numbers above the range leave a note. The negative number, the string and the
    // missing member also give no port, but silently.
    EXPECT_EQ(notes.lines(), (std::vector<ConfigNote>{
                                 {NoteLevel::Warn, "c 65536 is not a port (above 65535), refused"},
                                 {NoteLevel::Warn, "d 4294967295 is not a port (above 65535), refused"},
                             }));
}

} // namespace
} // namespace kvproxy
