/*
 * Runs parseAddressEntry over a table of texts, one row per test. An accepted text must yield the
 * row's kind and prefix length and, for IPv4, its address. For a refused text only the return
 * value and a non-empty error count, so the remaining columns of such rows are filler.
 */
#include "dispatcher/router/AddressEntry.h"

#include "helper/dispatcher/DispatcherTestSupport.h"

namespace dispatcher {
namespace {

struct EntryCase {
    const char* name;
    const char* text;
    bool ok;
    AddressEntry::Kind kind;
    // Read only for accepted IPv4 rows; the IPv6 rows check kind and prefix length alone.
    const char* address;
    int prefixLength;
};

class AddressEntryParse : public ::testing::TestWithParam<EntryCase> {};

TEST_P(AddressEntryParse, Parses)
{
    const EntryCase& c = GetParam();
    AddressEntry entry;
    std::string error;
    // A wrong verdict ends the test here, because the field checks below have meaning only for an
    // accepted entry.
    ASSERT_EQ(parseAddressEntry(c.text, entry, error), c.ok) << error;
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.prefixLength, c.prefixLength);
    if (c.kind == AddressEntry::Ipv4) {
        EXPECT_EQ(entry.address, test::ipv4(c.address));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressEntryParse,
    ::testing::Values(EntryCase{"Single", "10.1.2.3", true, AddressEntry::Ipv4, "10.1.2.3", 32},
                      EntryCase{"Network", "10.0.0.0/8", true, AddressEntry::Ipv4, "10.0.0.0", 8},
                      EntryCase{"HostBitsCleared", "10.1.2.3/16", true, AddressEntry::Ipv4, "10.1.0.0", 16},
                      EntryCase{"Blanks", " 10.0.0.0 / 8 ", true, AddressEntry::Ipv4, "10.0.0.0", 8},
                      EntryCase{"DottedMask", "10.0.0.0:255.255.0.0", true, AddressEntry::Ipv4, "10.0.0.0", 16},
                      EntryCase{"Slash32", "10.1.2.3/32", true, AddressEntry::Ipv4, "10.1.2.3", 32},
                      EntryCase{"Slash0", "0.0.0.0/0", true, AddressEntry::Ipv4, "0.0.0.0", 0},
                      // A prefix above 32 would wrap to a short one; it is refused.
                      EntryCase{"Prefix33", "10.0.0.0/33", false, AddressEntry::Ipv4, "", 0},
                      EntryCase{"Prefix40", "10.0.0.0/40", false, AddressEntry::Ipv4, "", 0},
                      EntryCase{"PrefixJunk", "10.0.0.0/8x", false, AddressEntry::Ipv4, "", 0},
                      EntryCase{"PrefixMissing", "10.0.0.0/", false, AddressEntry::Ipv4, "", 0},
                      EntryCase{"BadOctet", "10.0.0.300", false, AddressEntry::Ipv4, "", 0},
                      EntryCase{"NotAddress", "example.com", false, AddressEntry::Ipv4, "", 0},
                      EntryCase{"HolesInMask", "10.0.0.0:255.0.255.0", false, AddressEntry::Ipv4, "", 0},
                      EntryCase{"Ipv6", "2001:db8::1", true, AddressEntry::Ipv6, "", 128},
                      EntryCase{"Ipv6Network", "2001:db8::/32", true, AddressEntry::Ipv6, "", 32},
                      EntryCase{"Ipv6Prefix129", "2001:db8::/129", false, AddressEntry::Ipv6, "", 0}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

} // namespace
} // namespace dispatcher
