/*
 * Checks how redirect-gateway and redirect-private options fold into one word of flags, and which
 * address families that word reroutes.
 */
#include "tun/client/RedirectGatewayFlags.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct FlagsCase {
    const char* name;
    const char* options;
    unsigned flags;
};

class RedirectFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(RedirectFlags, Word)
{
    EXPECT_EQ(GetParam().flags, RedirectGatewayFlags(OptionList::fromPushedOptions(GetParam().options)).flags());
}

// With no redirect option the word is 0x100, the IPv4 bit that !ipv4 clears. redirect-private
// gives 0x101, and its local adds 0x004; it also clears the 0x002 an earlier redirect-gateway set,
// hence 0x105 and not 0x107.
INSTANTIATE_TEST_SUITE_P(
    Table, RedirectFlags,
    ::testing::Values(FlagsCase{"none", "route 1.0.0.0/8", 0x100},
                      FlagsCase{"def1", "redirect-gateway def1 bypass-dhcp", 0x133},
                      FlagsCase{"private", "redirect-private", 0x101},
                      FlagsCase{"privateClearsReroute", "redirect-gateway,redirect-private local", 0x105},
                      FlagsCase{"laterWordWins", "redirect-gateway ipv6 !ipv6 !ipv4", 0x003},
                      FlagsCase{"acrossOptions", "redirect-gateway ipv6,redirect-gateway block-local", 0x383},
                      FlagsCase{"unknownIgnored", "redirect-gateway foo autolocal bypass-dns", 0x14b}),
    [](const auto& info) { return info.param.name; });

TEST(RedirectFlagsChecks, ReroutePredicatesAndLongWord)
{
    const RedirectGatewayFlags v4(OptionList::fromPushedOptions("redirect-gateway def1"));
    EXPECT_TRUE(v4.redirectIpv4());
    EXPECT_FALSE(v4.redirectIpv6());
    // An unknown short word such as foo is ignored, but one of 65 characters is an error.
    EXPECT_THROW(RedirectGatewayFlags(OptionList::fromPushedOptions("redirect-gateway " + std::string(65, 'a'))),
                 option_error);
}

} // namespace
} // namespace kvproxy
