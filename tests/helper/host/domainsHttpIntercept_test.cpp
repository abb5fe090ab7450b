/*
 * Feeds DNS answers to an intercept object and checks which addresses it then holds. Each test
 * builds its own object, loads the domain list through init, passes answers to addDomainIp and
 * reads the outcome back through ipCount and containsIp. The order matters, because an answer is
 * matched against the domain list as it stands when the answer arrives.
 */
#include "host/domainsHttpIntercept.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "common/ip/IPv4Addr.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

uint32_t net(const char* text)
{
    return htonl(IPv4::parseAddress(text));
}

class DomainsHttpInterceptTest : public ::testing::Test {
protected:
    const DomainsHttpIntercept::Domains m_domains = {"api.example.test"};
};

TEST_F(DomainsHttpInterceptTest, AnswersOfConfiguredDomainsOnly)
{
    struct Case {
        const char* name;
        const char* domain;
        std::vector<uint32_t> addresses;
        // The size of this list is also the expected ipCount, so a repeated address is listed
        // once.
        std::vector<const char*> held;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"two records", "api.example.test", {net("10.0.0.1"), net("10.0.0.2")}, {"10.0.0.1", "10.0.0.2"}, true},
        {"same address twice", "api.example.test", {net("10.0.0.1"), net("10.0.0.1")}, {"10.0.0.1"}, true},
        {"other domain", "www.example.test", {net("10.0.0.1")}, {}, false},
        // DNS names ignore case and the root dot (RFC 4343).
        {"other case", "API.example.test.", {net("10.0.0.1")}, {"10.0.0.1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DomainsHttpIntercept intercept;
        intercept.init(nullptr, m_domains);
        kvtest::LogCapture log;
        intercept.addDomainIp(c.domain, c.addresses);
        EXPECT_EQ(intercept.ipCount(), c.held.size());
        for (const char* address : c.held) {
            EXPECT_TRUE(intercept.containsIp(IPv4::parseAddress(address))) << address;
        }
        EXPECT_EQ(log.contains("add domain ip, domain:"), c.logged);
    }
}

TEST_F(DomainsHttpInterceptTest, ClearEmptiesBothSets)
{
    DomainsHttpIntercept intercept;
    intercept.init(nullptr, m_domains);
    intercept.addDomainIp("api.example.test", {net("10.0.0.1")});
    intercept.clear();
    EXPECT_EQ(intercept.ipCount(), 0u);
    EXPECT_EQ(intercept.domainCount(), 0u);
    // The same answer that was accepted before clear is now ignored, which shows that the domain
    // list itself is gone and not just its count.
    intercept.addDomainIp("api.example.test", {net("10.0.0.1")});
    EXPECT_EQ(intercept.ipCount(), 0u);
}

TEST_F(DomainsHttpInterceptTest, ConfigReplacesDomainsAndKeepsAddresses)
{
    DomainsHttpIntercept intercept;
    intercept.init(nullptr, m_domains);
    intercept.addDomainIp("api.example.test", {net("10.0.0.1")});
    intercept.config({"cdn.example.test"});
    intercept.addDomainIp("api.example.test", {net("10.0.0.3")});
    intercept.addDomainIp("cdn.example.test", {net("10.0.0.4")});
    EXPECT_TRUE(intercept.containsIp(IPv4::parseAddress("10.0.0.1")));
    EXPECT_FALSE(intercept.containsIp(IPv4::parseAddress("10.0.0.3")));
    EXPECT_TRUE(intercept.containsIp(IPv4::parseAddress("10.0.0.4")));
}

} // namespace
} // namespace kvproxy
