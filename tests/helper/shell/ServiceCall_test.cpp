/*
 * Checks how the body of a channel frame becomes a call, and how the call's arguments are read
 * back by kind. A table feeds whole bodies to parseServiceCall and compares id, method and
 * argument count; a second test reads one mixed argument list through objectArgument and
 * stringArgument. No helper process or socket takes part.
 */
#include "shell/ServiceCall.h"

#include <gtest/gtest.h>

namespace kvshell {
namespace {

TEST(ServiceCall, EnvelopeTable)
{
    struct Case {
        std::string body;
        bool call;
        uint64_t id;
        std::string method;
        size_t args;
    };
    // Every bracket is closed, so this is valid JSON: the row that uses it is refused for its
    // depth alone.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    // The id takes the full unsigned 64-bit range, up to 18446744073709551615, but neither -1 nor
    // the string "1". An args value that is not an array still gives a call, with zero arguments.
    for (const Case& c : {
             Case{R"({"id":7,"method":"getVersion"})", true, 7, "getVersion", 0},
             Case{R"({"id":18446744073709551615,"method":"startConfig","args":[{"a":1},{}]})", true,
                  18446744073709551615u, "startConfig", 2},
             Case{R"({"id":1,"method":"getMessage","args":"kAcc"})", true, 1, "getMessage", 0},
             Case{R"({"id":-1,"method":"getVersion"})", false, 0, "", 0},
             Case{R"({"id":"1","method":"getVersion"})", false, 0, "", 0},
             Case{R"({"id":1,"method":5})", false, 0, "", 0},
             Case{R"({"method":"getVersion"})", false, 0, "", 0},
             Case{R"([1,2])", false, 0, "", 0},
             Case{R"({"id":1,"method":"x","args":)" + deep + "}", false, 0, "", 0},
             Case{R"({"id":1,"method":"getVersion"} trailing)", false, 0, "", 0},
         }) {
        const std::optional<ServiceCall> call = parseServiceCall(c.body);
        ASSERT_EQ(call.has_value(), c.call) << c.body.substr(0, 80);
        if (call) {
            EXPECT_EQ(call->id, c.id);
            EXPECT_EQ(call->method, c.method);
            EXPECT_EQ(call->args.Size(), c.args);
        }
    }
}

TEST(ServiceCall, ArgumentsOfTheirKindOnly)
{
    const std::optional<ServiceCall> call =
        parseServiceCall(R"({"id":1,"method":"m","args":[{"b":[1,"x"]},"name",3,"a\u0000b"]})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->objectArgument(0), R"({"b":[1,"x"]})");
    // A wrong kind (index 1 is a string) and an index past the four arguments both give nullopt.
    EXPECT_EQ(call->objectArgument(1), std::nullopt);
    EXPECT_EQ(call->objectArgument(9), std::nullopt);
    EXPECT_EQ(call->stringArgument(1), "name");
    EXPECT_EQ(call->stringArgument(2), std::nullopt);
    EXPECT_EQ(call->stringArgument(3), std::string("a\0b", 3)) << "the whole string, not up to its NUL";
}

} // namespace
} // namespace kvshell
