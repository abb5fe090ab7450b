// Cases and documents that more than one of the gateway's test files use: the divert document of
// a dispatcher that decides one address, and the two ways a DNS question goes unanswered.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "session/QuestionWait.h"

namespace kvtest {

// A divert document whose dispatcher sends every flow to `address` to the outbound `handler`
// ("local", "tunnel" or "block") and every other flow to `otherwise`.
inline std::string dispatcherDeciding(const std::string& address, const std::string& handler,
                                      const std::string& otherwise)
{
    return R"({"divert":{"defaultRoutingHandler":")" + otherwise + R"(","defaultDnsHandler":")" + otherwise +
           R"(","defaultDomainHandler":")" + otherwise + R"(","dispatcher":{"outbounds":[{"tag":"chosen","handler":")" +
           handler + R"("}],"routing":{"rules":[{"outboundTag":"chosen","dip":[")" + address + R"(/32"]}]}}}})";
}

// A question through the relay that is never answered: its time runs out (ten seconds of session
// clock), or its tunnel fails at once.
struct UnansweredCase {
    const char* name;
    bool breaks;      // the question's tunnel fails; else it takes the question and nothing comes back
    uint64_t seconds; // of session clock the test lets pass, one second at a time, while the question is out
    const char* why;  // the end of the line that says why the flow went on
};

inline auto unansweredCases()
{
    return ::testing::Values(
        UnansweredCase{"timeIsUp", false, kvproxy::QuestionWaits::kAnswerSeconds, "its time is up"},
        UnansweredCase{"tunnelFails", true, 1, "its session ended"});
}

} // namespace kvtest
