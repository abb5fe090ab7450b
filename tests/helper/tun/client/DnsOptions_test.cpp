/*
 * Feeds comma-separated pushed-option text through OptionList into DnsOptions::parse and checks
 * the outcome from both sides. A table of malformed "dns" directives must each throw with an exact
 * message, and one well-formed set must fill the search domains and the servers keyed by priority.
 * Directives that name the same priority are merged into one server, so a case can spread a server
 * over several options.
 */
#include "tun/client/DnsOptions.h"

#include <gtest/gtest.h>

#include "common/ip/IpAddr.h"

namespace kvproxy {
namespace {

// The name becomes the suffix of the generated test, so it has to be unique within the table and
// made of characters googletest accepts there.
struct DnsErrorCase {
    const char* name;
    const char* options;
    const char* error;
};

class DnsOptionErrors : public ::testing::TestWithParam<DnsErrorCase> {};

TEST_P(DnsOptionErrors, Refused)
{
    // FAIL() returns from the test instead of throwing, so the handler below sees the parser's
    // exceptions only. It catches the common base because badHost raises an ip_exception where the
    // others raise an option_error.
    try {
        DnsOptions::parse(OptionList::fromPushedOptions(GetParam().options));
        FAIL() << "expected " << GetParam().error;
    } catch (const std::exception& e) {
        EXPECT_STREQ(GetParam().error, e.what());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DnsOptionErrors,
    ::testing::Values(
        DnsErrorCase{"bracketNoPort", "dns server 1 address [::1]",
                     "option_error: dns server 1 invalid address: [::1]"},
        DnsErrorCase{"priorityHigh", "dns server 128 address 1.1.1.1",
                     "option_error: dns server priority '128' invalid"},
        DnsErrorCase{"priorityLong", "dns server 00001 address 1.1.1.1",
                     "option_error: dns server priority '00001' invalid"},
        DnsErrorCase{"noAddress", "dns server 1 sni s", "option_error: dns server 1 does not have an address assigned"},
        DnsErrorCase{"zeroAddress", "dns server 1 address 0.0.0.0",
                     "option_error: dns server 1 does not have an address assigned"},
        DnsErrorCase{"dnssec", "dns server 1 address 1.1.1.1,dns server 1 dnssec maybe",
                     "option_error: dns server 1 dnssec setting 'maybe' invalid"},
        DnsErrorCase{"transportCase", "dns server 1 address 1.1.1.1,dns server 1 transport doh",
                     "option_error: dns server 1 transport 'doh' invalid"},
        DnsErrorCase{"mixedDomains", "dns server 1 resolve-domains a,dns server 1 exclude-domains b",
                     "option_error: dns server 1 cannot use exclude-domains and resolve-domains together"},
        DnsErrorCase{"unknownKey", "dns server 1 port 53",
                     "option_error: dns server 1 option 'port' unknown or too "
                     "many parameters"},
        DnsErrorCase{"tooManyAddresses", "dns server 1 address 1.1.1.1 2.2.2.2 3.3.3.3",
                     "option_error: dns server 1 option 'address' unknown or too many parameters"},
        DnsErrorCase{"shortOption", "dns server 1",
                     "option_error: dns option unknown or invalid number of parameters [dns] [server] [1]"},
        DnsErrorCase{"badHost", "dns server 1 address nothost",
                     "ip_exception: error parsing IP address 'nothost' : Invalid argument"}),
    [](const auto& info) { return info.param.name; });

TEST(DnsOptionsParse, ServersDomainsAndPorts)
{
    const DnsOptions dns = DnsOptions::parse(OptionList::fromPushedOptions(
        "dns search-domains a.example b.example,dns server 2 address 1.1.1.1:53 [2001:db8::1]:853,"
        "dns server -1 address 9.9.9.9,dns server 2 resolve-domains x.example,dns server 2 resolve-domains y.example,"
        "dns server 2 dnssec optional,dns server 2 transport DoT,dns server 2 sni dns.example"));
    EXPECT_EQ((std::vector<std::string>{"a.example", "b.example"}), dns.m_searchDomains);
    ASSERT_EQ(2u, dns.m_servers.size());
    // The servers iterate in ascending priority, so -1 comes first although it was pushed after 2.
    EXPECT_EQ(-1, dns.m_servers.begin()->first);
    const DnsServer& two = dns.m_servers.at(2);
    EXPECT_EQ("1.1.1.1", IP::Addr::fromIPv4(two.m_address4).toString());
    EXPECT_EQ(53u, two.m_port4);
    EXPECT_EQ("2001:db8::1", two.m_address6.toString());
    EXPECT_EQ(853u, two.m_port6);
    // A repeated resolve-domains adds to the list rather than replacing it.
    EXPECT_EQ((std::vector<std::string>{"x.example", "y.example"}), two.m_domains);
    EXPECT_EQ(DnsServer::RESOLVE_DOMAINS, two.m_domainType);
    EXPECT_EQ(DnsServer::DNSSEC_OPTIONAL, two.m_dnssec);
    EXPECT_EQ(DnsServer::TRANSPORT_TLS, two.m_transport);
    EXPECT_EQ("dns.example", two.m_sni);
    // A port left out stays 0; the parser fills in no default such as 53.
    EXPECT_EQ(0u, dns.m_servers.at(-1).m_port4);
}

} // namespace
} // namespace kvproxy
