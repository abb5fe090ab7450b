// The connectivity request text, in the forms the control sessions' port probes send.
#include "ping/connectivity/ConnectivityRequest.h"

#include <gtest/gtest.h>

namespace proxyPing {
namespace {

// Compares what connectivityRequest returns with literal JSON, so key order, spacing and escaping
// are fixed byte for byte. Targets and their ports appear in the order given, and a list without
// targets still gives an empty "destAddress" array.
TEST(ConnectivityRequest, WritesEveryTargetInOrder)
{
    struct Case {
        const char* name;
        std::vector<ConnectivityTarget> targets;
        const char* text;
    };
    // A target whose last member is std::nullopt gets no "isPublic" key, while false is written
    // out.
    const Case cases[] = {
        {"none", {}, R"({"type":"connectivity","destAddress":[]})"},
        {"public",
         {{"10.0.0.1", "tcp", {7025, 2080}, true}},
         R"({"type":"connectivity","destAddress":[{"ip":"10.0.0.1","protocol":"tcp","ports":[7025,2080],"isPublic":true}]})"},
        {"data ports",
         {{"::1", "tcp", {80}, std::nullopt}, {"::1", "udp", {}, std::nullopt}},
         R"({"type":"connectivity","destAddress":[{"ip":"::1","protocol":"tcp","ports":[80]},)"
         R"({"ip":"::1","protocol":"udp","ports":[]}]})"},
        {"escaped",
         {{"a\"b", "udp", {1}, false}},
         R"({"type":"connectivity","destAddress":[{"ip":"a\"b","protocol":"udp","ports":[1],"isPublic":false}]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connectivityRequest(c.targets), c.text) << c.name;
    }
}

} // namespace
} // namespace proxyPing
