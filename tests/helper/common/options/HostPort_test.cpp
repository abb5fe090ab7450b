/*
 * Checks how "host:port" text is cut into its parts and how a port is validated alone. split
 * reports bad input by returning false, whereas validatePort throws a host_port_error that names
 * the option and the offending text. Both accept ports from 1 to 65535.
 */
#include "common/options/HostPort.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct SplitCase {
    const char* name;
    const char* text;
    bool ok;
    const char* host;
    unsigned port;
};

class HostPortSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(HostPortSplit, Splits)
{
    const SplitCase& c = GetParam();
    std::string host;
    std::string portText;
    unsigned port = 0;
    ASSERT_EQ(c.ok, HostPort::split(c.text, host, portText, port));
    // The outputs are compared only after success; nothing is promised here about their content
    // after a failed split.
    if (c.ok) {
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
    }
}

// Brackets around an IPv6 host are removed from the result, and they do not make the port
// optional.
INSTANTIATE_TEST_SUITE_P(Table, HostPortSplit,
                         ::testing::Values(SplitCase{"v4", "1.2.3.4:53", true, "1.2.3.4", 53},
                                           SplitCase{"v6", "[::1]:53", true, "::1", 53},
                                           SplitCase{"name", "dns-a.example:65535", true, "dns-a.example", 65535},
                                           SplitCase{"noPort", "[::1]", false, "", 0},
                                           SplitCase{"zero", "1.2.3.4:0", false, "", 0},
                                           SplitCase{"tooBig", "1.2.3.4:65536", false, "", 0},
                                           SplitCase{"emptyPort", "1.2.3.4:", false, "", 0},
                                           SplitCase{"underscore", "host_name:53", false, "", 0},
                                           SplitCase{"emptyHost", ":53", false, "", 0}),
                         [](const auto& info) { return info.param.name; });

TEST(HostPortValidate, MessageAndOutput)
{
    unsigned port = 0;
    HostPort::validatePort("8080", "PROXY_HTTP", &port);
    EXPECT_EQ(8080u, port);
    // 99999 has a permitted number of digits but is out of range, while 123456 is also too long.
    for (const char* bad : {"0", "65536", "99999", "", "123456", "8a"}) {
        EXPECT_THROW(HostPort::validatePort(bad, "PROXY_HTTP", &port), HostPort::host_port_error) << bad;
    }
    try {
        HostPort::validatePort("99999", "PROXY_HTTP");
    } catch (const std::exception& e) {
        EXPECT_STREQ("host_port_error: bad PROXY_HTTP port number: 99999", e.what());
    }
    // The refused calls in the loop were handed this variable too, and must leave the earlier 8080
    // in place.
    EXPECT_EQ(8080u, port);
}

} // namespace
} // namespace kvproxy
