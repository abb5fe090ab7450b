// The server-name rule: what it refuses and why, and the log form of a refused name.
#include "common/TlsServerName.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct ServerNameCase {
    std::string name;
    const char* fault; // nullptr: usable
};

TEST(TlsServerName, RefusesBlankNamesAndNamesWithControlBytes)
{
    const ServerNameCase cases[] = {
        {"relay.example", nullptr},
        {"127.0.0.1", nullptr},
        {"b\xC3\xBC"
         "cher.example",
         nullptr},
        {"", "is blank"},
        {"  ", "is blank"},
        {std::string(1, '\0'), "holds a NUL byte"},
        {std::string("\0relay.example", 14), "holds a NUL byte"},
        {std::string("relay.example\0", 14), "holds a NUL byte"},
        {"\t", "holds a control byte"},
        {"relay\x01.example", "holds a control byte"},
        {"relay.example\x7F", "holds a control byte"},
    };
    for (const ServerNameCase& c : cases) {
        const char* fault = tlsServerNameFault(c.name);
        EXPECT_EQ(fault == nullptr ? std::string("usable") : std::string(fault),
                  c.fault == nullptr ? std::string("usable") : std::string(c.fault))
            << tlsServerNameForLog(c.name);
    }
}

TEST(TlsServerName, LogFormShowsControlBytesAsQuestionMarks)
{
    EXPECT_EQ(tlsServerNameForLog(std::string("\0a\tb\x7F", 5)), "?a?b?");
    EXPECT_EQ(tlsServerNameForLog(std::string(300, 'a')), std::string(255, 'a') + "...");
}

} // namespace
} // namespace kvproxy
