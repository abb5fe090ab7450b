/*
 * Runs each name through the check for normal form and both normalising overloads, which must
 * agree.
 */
#include "domainmatch/HostName.h"

#include <gtest/gtest.h>

namespace Router {
namespace {

TEST(HostName, LowersAndDropsOneTrailingDot)
{
    struct Case {
        const char* in;
        const char* out;
        bool alreadyNormal;
    };
    // Only one dot goes, so "Example.com.." gives "example.com.", which still ends in a dot.
    const Case cases[] = {
        {"example.com", "example.com", true},
        {"WWW.Example.COM", "www.example.com", false},
        {"example.com.", "example.com", false},
        {"Example.com..", "example.com.", false},
        {".", "", false},
        {"", "", true},
        {"caf\xc3\x89.fr", "caf\xc3\x89.fr", true}, // bytes above 0x7f are left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(IsNormalizedHostName(c.in), c.alreadyNormal);
        EXPECT_EQ(NormalizeHostName(c.in), c.out);
        std::string scratch;
        const std::string_view view = NormalizeHostName(c.in, scratch);
        EXPECT_EQ(view, c.out);
        // No copy is made for a name already in form.
        EXPECT_EQ(scratch.empty(), c.alreadyNormal || std::string_view(c.out).empty());
    }
}

} // namespace
} // namespace Router
