// The walk over an operations document: which values of which operations reach their reader.
#include "common/OperationList.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/JsonLookup.h"

namespace kvproxy {
namespace {

TEST(OperationList, VisitsTheValuesOfOneTypeInOrder)
{
    struct Case {
        const char* name;
        std::string text;
        bool listed;
        std::vector<std::string> values; // compact text of each value visited
    };
    // Entries that do not fit are skipped one by one without failing the walk. In the first case
    // the third operation names its value before its type and is still visited, so member order
    // does not matter. The type is compared over its whole length: "divert" followed by a NUL and
    // "x" is another type, though a C string comparison would call them equal.
    const Case cases[] = {
        {"two of three",
         R"({"operations":[{"type":"divert","value":{"a":1}},{"type":"closeSessions","value":{"b":2}},)"
         R"({"value":{"c":3},"type":"divert"}]})",
         true,
         {R"({"a":1})", R"({"c":3})"}},
        {"value no object",
         R"({"operations":[{"type":"divert","value":[1]},{"type":"divert","value":"x"}]})",
         true,
         {}},
        {"no value", R"({"operations":[{"type":"divert"}]})", true, {}},
        {"type no string", R"({"operations":[{"type":1,"value":{}}]})", true, {}},
        {"whole type text", "{\"operations\":[{\"type\":\"divert\\u0000x\",\"value\":{}}]}", true, {}},
        {"operation no object", R"({"operations":[1,"divert",null]})", true, {}},
        {"empty list", R"({"operations":[]})", true, {}},
        {"no list", R"({"operation":[]})", false, {}},
        {"list no array", R"({"operations":{}})", false, {}},
        {"not json", "{\"operations\":[", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        // The result says whether an operations array was found, not whether a value was visited:
        // an empty list gives true, a missing list or unreadable text false.
        const bool listed = forEachOperation(
            c.text, "divert", [&seen](const JsonValue& value) { seen.push_back(json::writeCompact(value)); });
        EXPECT_EQ(listed, c.listed) << c.name;
        EXPECT_EQ(seen, c.values) << c.name;
    }
}

} // namespace
} // namespace kvproxy
