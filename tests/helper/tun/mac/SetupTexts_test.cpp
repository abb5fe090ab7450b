// The small text helpers of the tun set-up: the limited split, the kernel release and the
// interface names that may reach a command.
#include <gtest/gtest.h>

#include "tun/mac/InterfaceName.h"
#include "tun/mac/KernelRelease.h"
#include "tun/mac/SplitLimited.h"

namespace kvproxy {
namespace {

TEST(SplitLimited, KeepsEmptyItemsAndStopsAtTheLimit)
{
    // The limit counts splits, not items: one split yields two items, and the rest keeps its
    // separator.
    EXPECT_EQ((std::vector<std::string>{"a", "b/c"}), splitLimited("a/b/c", '/', 1));
    // A separator at the end yields a last empty item, so the item count is the number of
    // separators plus one.
    EXPECT_EQ((std::vector<std::string>{"a", "", "c", ""}), splitLimited("a//c/", '/'));
    EXPECT_EQ((std::vector<std::string>{""}), splitLimited("", '.'));
    EXPECT_EQ((std::vector<std::string>{"abc"}), splitLimited("abc", '/', 0));
}

struct ReleaseCase {
    const char* text;
    int major, minor, build;
};

class KernelReleaseParse : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(KernelReleaseParse, ThreeNumbers)
{
    const KernelRelease release = KernelRelease::parse(GetParam().text);
    EXPECT_EQ(GetParam().major, release.major);
    EXPECT_EQ(GetParam().minor, release.minor);
    EXPECT_EQ(GetParam().build, release.build);
}

// A part that is not wholly a number becomes -1 without spoiling the others: "6.1.0-18-amd64"
// splits at the dots, and its third part "0-18-amd64" gives -1. Missing and empty parts give -1
// too, as does 99999999999, which does not fit an int. A minus sign is accepted, so "-2" stays -2.
INSTANTIATE_TEST_SUITE_P(Table, KernelReleaseParse,
                         ::testing::Values(ReleaseCase{"19.6.0", 19, 6, 0}, ReleaseCase{"6.1.0-18-amd64", 6, 1, -1},
                                           ReleaseCase{"6.1", 6, 1, -1}, ReleaseCase{"", -1, -1, -1},
                                           ReleaseCase{"-2.x.7", -2, -1, 7}, ReleaseCase{"1..3", 1, -1, 3},
                                           ReleaseCase{"99999999999.1.1", -1, 1, 1}));

TEST(KernelReleaseText, Describe)
{
    EXPECT_EQ("19.6.0", KernelRelease::parse("19.6.0").describe());
}

struct NameCase {
    const char* name;
    bool safe;
};

class InterfaceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(InterfaceNames, OnlyPlainNames)
{
    EXPECT_EQ(GetParam().safe, isSafeInterfaceName(GetParam().name)) << GetParam().name;
}

// The last name has 16 characters, one more than Linux allows, since its 16-byte name field
// includes the closing zero. "-dev" would read as an option on a command line, and a space or a
// line break would split the argument. "veth0@if3" is the form in which ip prints a veth device,
// not the device's name.
INSTANTIATE_TEST_SUITE_P(Table, InterfaceNames,
                         ::testing::Values(NameCase{"eth0", true}, NameCase{"utun3", true}, NameCase{"enp0s31f6", true},
                                           NameCase{"br-lan.10", true}, NameCase{"veth0@if3", false},
                                           NameCase{"", false}, NameCase{"-dev", false}, NameCase{"a b", false},
                                           NameCase{"eth0\nx", false}, NameCase{"..", false}, NameCase{"x/y", false},
                                           NameCase{"0123456789abcdef", false}));

} // namespace
} // namespace kvproxy
