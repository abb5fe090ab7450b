/*
 * Checks how TunProp::addDhcpOptions turns pushed dhcp-option and dns directives into builder
 * calls. Each case parses option text, runs it against a builder that logs its calls, and compares
 * the returned bits, the calls in order and the captured log. Errors take two routes: a bad
 * dhcp-option is logged and the rest goes on, while a bad dns directive throws to the caller.
 */
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "tun/client/TunBuilderCapture.h"
#include "tun/client/TunProp.h"

namespace kvproxy {
namespace {

// The builder calls in order, as text, so a case can state their order.
class CallLog : public TunBuilderCapture {
public:
    // These overrides record the call and do not pass it on, so the base's own lists stay empty.
    // They return true because a false answer is treated as a refusal, as RefusingProxy shows.
    bool tun_builder_add_dns_server(const std::string& address, bool ipv6) override
    {
        m_calls.push_back("dns " + address + (ipv6 ? " v6" : ""));
        return true;
    }
    bool tun_builder_add_search_domain(const std::string& domain) override
    {
        m_calls.push_back("search " + domain);
        return true;
    }
    bool tun_builder_set_adapter_domain_suffix(const std::string& name) override
    {
        m_calls.push_back("suffix " + name);
        return true;
    }
    bool tun_builder_add_proxy_bypass(const std::string& host) override
    {
        m_calls.push_back("bypass " + host);
        return true;
    }
    bool tun_builder_set_proxy_auto_config_url(const std::string& url) override
    {
        m_calls.push_back("pac " + url);
        return true;
    }
    bool tun_builder_set_proxy_http(const std::string& host, int port) override
    {
        m_calls.push_back("http " + host + " " + std::to_string(port));
        return true;
    }
    bool tun_builder_set_proxy_https(const std::string& host, int port) override
    {
        m_calls.push_back("https " + host + " " + std::to_string(port));
        return true;
    }
    bool tun_builder_add_wins_server(const std::string& address) override
    {
        m_calls.push_back("wins " + address);
        return true;
    }
    std::vector<std::string> m_calls;
};

// In this table bits is 1 when a DNS server was added and 0 otherwise; search domains alone leave
// it at 0. calls must match in full and in order, while logged needs to be only a part of the log.
struct DhcpCase {
    const char* name;
    const char* options;
    unsigned bits;
    std::vector<std::string> calls;
    const char* logged; // nullptr: nothing logged
};

class DhcpOptions : public ::testing::TestWithParam<DhcpCase> {};

TEST_P(DhcpOptions, AppliesOrLogs)
{
    const DhcpCase& c = GetParam();
    kvtest::LogCapture log;
    CallLog builder;
    EXPECT_EQ(c.bits, TunProp::addDhcpOptions(builder, OptionList::fromPushedOptions(c.options), false));
    EXPECT_EQ(c.calls, builder.m_calls);
    if (c.logged == nullptr) {
        // A case without an expected message demands silence, so a stray warning on valid input
        // fails too.
        EXPECT_TRUE(log.messages().empty()) << log.text();
    } else {
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DhcpOptions,
    ::testing::Values(
        DhcpCase{"dns", "dhcp-option DNS 6.6.6.6", 1, {"dns 6.6.6.6"}, nullptr},
        DhcpCase{"dns6TakesV4", "dhcp-option DNS6 1.2.3.4", 1, {"dns 1.2.3.4"}, nullptr},
        DhcpCase{"dnsV6", "dhcp-option DNS 2001:db8::53", 1, {"dns 2001:db8::53 v6"}, nullptr},
        DhcpCase{"dnsExtraWord",
                 "dhcp-option DNS 6.6.6.6 extra",
                 0,
                 {},
                 "exception parsing dhcp-option: [dhcp-option] [DNS] [6.6.6.6] [extra]:option_error: option "
                 "'dhcp-option' must have exactly 3 arguments"},
        DhcpCase{"domainSplit", "dhcp-option DOMAIN \"a.com b.com\"", 0, {"search a.com", "search b.com"}, nullptr},
        DhcpCase{"suffixAndBypass",
                 "dhcp-option ADAPTER_DOMAIN_SUFFIX corp,dhcp-option PROXY_BYPASS \"h1 h2\" h3",
                 0,
                 {"suffix corp", "bypass h1", "bypass h2", "bypass h3"},
                 nullptr},
        DhcpCase{"proxyOrderFixed",
                 "dhcp-option PROXY_AUTO_CONFIG_URL U,dhcp-option PROXY_HTTPS s 443,"
                 "dhcp-option PROXY_HTTP 10.0.0.1 8080",
                 0,
                 {"http 10.0.0.1 8080", "https s 443", "pac U"},
                 nullptr},
        DhcpCase{"proxyBadPortNotApplied",
                 "dhcp-option PROXY_HTTP h 0",
                 0,
                 {},
                 "host_port_error: bad PROXY_HTTP port number: 0"},
        DhcpCase{"proxyBadPortKeepsEarlierGood",
                 "dhcp-option PROXY_HTTP a 3128,dhcp-option PROXY_HTTP b 99999",
                 0,
                 {"http a 3128"},
                 "bad PROXY_HTTP port number: 99999"},
        DhcpCase{"winsV6", "dhcp-option WINS fe80::1", 0, {}, "WINS addresses must be IPv4"},
        DhcpCase{"wins", "dhcp-option WINS 10.0.0.9", 0, {"wins 10.0.0.9"}, nullptr},
        DhcpCase{"unknown", "dhcp-option FOO x", 0, {}, "Unknown pushed DHCP option: [dhcp-option] [FOO] [x]"},
        DhcpCase{"dnsDirectiveWins",
                 "dns server 1 address 1.1.1.1,dhcp-option DNS 8.8.8.8",
                 1,
                 {"dns 1.1.1.1"},
                 "Unknown pushed DHCP option: [dhcp-option] [DNS] [8.8.8.8]"},
        DhcpCase{"dnsDirectiveDomainsWin",
                 "dns search-domains x.example,dhcp-option DOMAIN y.example",
                 0,
                 {"search x.example"},
                 "Unknown pushed DHCP option"},
        DhcpCase{"priorityOrder",
                 "dns server 2 address 1.1.1.1,dns server -1 address 9.9.9.9 2001:db8::9",
                 1,
                 {"dns 9.9.9.9", "dns 2001:db8::9 v6", "dns 1.1.1.1"},
                 nullptr},
        DhcpCase{"caseSensitive", "dhcp-option dns 1.1.1.1", 0, {}, "Unknown pushed DHCP option"}),
    [](const auto& info) { return info.param.name; });

// Priority 128 is out of range, and the parser's option_error must reach the caller instead of
// ending in the log.
TEST(DhcpOptionsErrors, DnsDirectiveErrorsLeave)
{
    CallLog builder;
    EXPECT_THROW(
        TunProp::addDhcpOptions(builder, OptionList::fromPushedOptions("dns server 128 address 1.1.1.1"), false),
        option_error);
}

// Stands for a platform that rejects the HTTP proxy; it records nothing, so m_calls shows only
// what was attempted after it.
class RefusingProxy : public CallLog {
public:
    bool tun_builder_set_proxy_http(const std::string&, int) override { return false; }
};

// The HTTP proxy is set first, so its refusal must keep the auto-config URL from being set at all:
// an empty m_calls proves that "pac U" never came. The failure stays in the log and does not throw
// out of addDhcpOptions.
TEST(DhcpOptionsErrors, ProxyRefusalIsLoggedAndStopsProxySteps)
{
    kvtest::LogCapture log;
    RefusingProxy builder;
    TunProp::addDhcpOptions(
        builder, OptionList::fromPushedOptions("dhcp-option PROXY_HTTP h 80,dhcp-option PROXY_AUTO_CONFIG_URL U"),
        false);
    EXPECT_TRUE(builder.m_calls.empty());
    EXPECT_TRUE(log.contains("exception setting dhcp-option for proxy: tun_prop_dhcp_option_error: "
                             "tun_builder_set_proxy_http"))
        << log.text();
}

// The fallback reaches the builder as ordinary add_dns_server calls, both IPv4, and their order is
// part of the check.
TEST(DhcpOptionsErrors, FallbackServers)
{
    CallLog builder;
    TunProp::addGoogleDnsFallback(builder);
    EXPECT_EQ((std::vector<std::string>{"dns 8.8.8.8", "dns 8.8.4.4"}), builder.m_calls);
}

} // namespace
} // namespace kvproxy
