// DNS settings in the configuration store: full redirection, split DNS and reset, with the DNS
// step of the set-up (the watchdog and its two actions) on top.
#include "tun/mac/MacDNS.h"

#include <sstream>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/MemoryConfigStore.h"
#include "tun/mac/MacDNSWatchdog.h"

namespace kvproxy {
namespace {

using platform::PropertyArray;
using platform::PropertyDict;
using platform::PropertyValue;

const std::string kPrimaryDns = "Setup:/Network/Service/S1/DNS";
const std::string kSessionDns = "State:/Network/Service/proxyConnect/DNS";
const std::string kSessionInfo = "State:/Network/Service/proxyConnect/Info";

using kvtest::textArray;

RCPtr<MacDNS::Config> config(bool redirect, std::initializer_list<const char*> servers,
                             std::initializer_list<const char*> domains, const char* suffix = "")
{
    RCPtr<MacDNS::Config> c = makeRc<MacDNS::Config>();
    c->redirect_dns = redirect;
    c->dns_servers = *textArray(servers).array();
    c->search_domains = *textArray(domains).array();
    c->adapter_domain_suffix = suffix;
    return c;
}

class MacDNSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store->setPrimary("S1", "eth0", "192.0.2.1");
        m_store->m_values[kPrimaryDns] = PropertyValue(m_userDns);
    }

    std::shared_ptr<kvtest::MemoryConfigStore> m_store = std::make_shared<kvtest::MemoryConfigStore>();
    const PropertyDict m_userDns{{"ServerAddresses", textArray({"192.0.2.53"})},
                                 {"SearchDomains", textArray({"home.example"})}};
};

TEST_F(MacDNSTest, FullRedirectionReplacesAndResetRestores)
{
    MacDNS dns(m_store, "proxyConnect");
    EXPECT_TRUE(dns.setdns(*config(true, {"10.10.10.53"}, {})));
    const PropertyDict& set = *m_store->dict(kPrimaryDns);
    EXPECT_EQ(textArray({"10.10.10.53"}), set.at("ServerAddresses"));
    EXPECT_EQ(0u, set.count("SearchDomains"));
    EXPECT_EQ(PropertyValue(int32_t{5000}), set.at("SearchOrder"));
    EXPECT_EQ(textArray({"192.0.2.53"}), set.at("proxyConnectOrigServerAddresses"));
    EXPECT_EQ(PropertyValue("proxyConnectDeleteValue"), set.at("proxyConnectOrigSearchOrder"));
    EXPECT_EQ((PropertyDict{{"PrimaryService", PropertyValue("S1")}}), *m_store->dict(kSessionInfo));

    EXPECT_TRUE(dns.resetdns());
    EXPECT_EQ(m_userDns, *m_store->dict(kPrimaryDns));
    EXPECT_EQ(nullptr, m_store->dict(kSessionInfo));
}

TEST_F(MacDNSTest, SuffixBecomesTheOneSearchDomain)
{
    MacDNS dns(m_store, "proxyConnect");
    EXPECT_TRUE(dns.setdns(*config(true, {}, {}, "corp.example")));
    const PropertyDict& set = *m_store->dict(kPrimaryDns);
    EXPECT_EQ(textArray({"192.0.2.53"}), set.at("ServerAddresses")) << "no servers: the user's stay";
    EXPECT_EQ(textArray({"corp.example"}), set.at("SearchDomains"));
}

TEST_F(MacDNSTest, SecondSetKeepsTheFirstOriginals)
{
    MacDNS dns(m_store, "proxyConnect");
    ASSERT_TRUE(dns.setdns(*config(true, {"10.0.0.1"}, {})));
    ASSERT_TRUE(dns.setdns(*config(true, {"10.0.0.2"}, {})));
    EXPECT_EQ(textArray({"192.0.2.53"}), m_store->dict(kPrimaryDns)->at("proxyConnectOrigServerAddresses"));
    EXPECT_FALSE(dns.setdns(*config(true, {"10.0.0.2"}, {}))) << "the same settings again change nothing";
    ASSERT_TRUE(dns.resetdns());
    EXPECT_EQ(m_userDns, *m_store->dict(kPrimaryDns));
}

TEST_F(MacDNSTest, SplitDnsPublishesASupplementalResolver)
{
    MacDNS dns(m_store, "proxyConnect");
    EXPECT_TRUE(dns.setdns(*config(false, {"10.0.0.1"}, {"corp.example"})));
    EXPECT_EQ((PropertyDict{{"ServerAddresses", textArray({"10.0.0.1"})},
                            {"SupplementalMatchDomains", textArray({"corp.example"})},
                            {"SupplementalMatchDomainsNoSearch", PropertyValue(int32_t{1})}}),
              *m_store->dict(kSessionDns));
    EXPECT_EQ(m_userDns, *m_store->dict(kPrimaryDns)) << "the primary service is left alone";
    EXPECT_TRUE(dns.resetdns());
    EXPECT_EQ(nullptr, m_store->dict(kSessionDns));
}

TEST_F(MacDNSTest, SplitDnsWithoutDomainsWritesAnEmptyDictionaryThatStays)
{
    MacDNS dns(m_store, "proxyConnect");
    EXPECT_FALSE(dns.setdns(*config(false, {"10.0.0.1"}, {}))) << "an absent key already reads as empty";
    m_store->m_values[kSessionDns] = PropertyValue(PropertyDict{{"old", PropertyValue("x")}});
    EXPECT_TRUE(dns.setdns(*config(false, {"10.0.0.1"}, {})));
    EXPECT_TRUE(m_store->dict(kSessionDns)->empty());
    dns.resetdns();
    EXPECT_NE(nullptr, m_store->dict(kSessionDns)) << "reset removes only keys with entries";
}

TEST_F(MacDNSTest, NoPrimaryServiceChangesNothing)
{
    m_store->m_values.erase("State:/Network/Global/IPv4");
    kvtest::LogCapture log;
    MacDNS dns(m_store, "proxyConnect");
    EXPECT_FALSE(dns.setdns(*config(true, {"10.0.0.1"}, {})));
    EXPECT_FALSE(dns.resetdns());
    EXPECT_TRUE(log.contains("MacDNS: setdns exception: macdns_error: no primary service"));
    EXPECT_TRUE(log.contains("MacDNS: resetdns exception: macdns_error: no primary service"));
    EXPECT_TRUE(m_store->m_writes.empty());
}

TEST_F(MacDNSTest, ResetWithNothingSetWritesNothing)
{
    kvtest::LogCapture log;
    MacDNS dns(m_store, "proxyConnect");
    EXPECT_FALSE(dns.resetdns());
    EXPECT_TRUE(m_store->m_writes.empty());
    EXPECT_TRUE(m_store->m_removals.empty());
    EXPECT_FALSE(log.contains("RESETDNS"));
}

TEST_F(MacDNSTest, PrimaryServiceChangeGivesThePreviousServiceItsSettingsBack)
{
    MacDNS dns(m_store, "proxyConnect");
    ASSERT_TRUE(dns.setdns(*config(true, {"10.0.0.1"}, {})));
    m_store->setPrimary("S2", "wlan0", "192.0.2.1");
    ASSERT_TRUE(dns.setdns(*config(true, {"10.0.0.1"}, {})));
    EXPECT_EQ(m_userDns, *m_store->dict(kPrimaryDns));
    EXPECT_EQ(textArray({"10.0.0.1"}), m_store->dict("Setup:/Network/Service/S2/DNS")->at("ServerAddresses"));
}

TEST(MacDNSConfig, FromCaptureAndDescribe)
{
    TunBuilderCapture capture;
    capture.m_dnsServers = {{"10.8.0.1", false}, {"10.8.0.2", false}};
    EXPECT_EQ("RD=1 SO=5000 DNS=10.8.0.1,10.8.0.2 DOM= ADS=", MacDNS::Config::fromCapture(capture)->describe());
    capture.m_searchDomains = {"corp.example"};
    EXPECT_FALSE(MacDNS::Config::fromCapture(capture)->redirect_dns) << "domains: split DNS";
    capture.m_rerouteGw.m_ipv4 = true;
    EXPECT_TRUE(MacDNS::Config::fromCapture(capture)->redirect_dns) << "the default route in the tunnel";
}

TEST_F(MacDNSTest, ActionsApplyAndResetThroughOneWatchdog)
{
    const RCPtr<MacDNSWatchdog> watchdog = makeRc<MacDNSWatchdog>(m_store);
    MacDNSWatchdog::DNSAction apply(watchdog, config(true, {"10.8.0.1"}, {}), MacDNSWatchdog::FLUSH_RECONFIG);
    MacDNSWatchdog::DNSAction reset(watchdog, RCPtr<MacDNS::Config>(), MacDNSWatchdog::FLUSH_RECONFIG);
    EXPECT_EQ("MacDNSAction: FLAGS=F RD=1 SO=5000 DNS=10.8.0.1 DOM= ADS=", apply.describe());
    EXPECT_EQ("MacDNSAction: FLAGS=F", reset.describe());

    std::ostringstream log;
    EXPECT_TRUE(reset.run(log)) << "nothing applied yet";
    EXPECT_TRUE(m_store->m_notifications.empty()) << "no change, no notification";
    EXPECT_TRUE(apply.run(log));
    EXPECT_EQ((std::vector<std::string>{"Setup:/Network/Global/IPv4"}), m_store->m_notifications);
    EXPECT_TRUE(apply.run(log));
    EXPECT_EQ(1u, m_store->m_notifications.size()) << "the same settings again: no change, no notification";
    EXPECT_TRUE(reset.run(log));
    EXPECT_EQ(m_userDns, *m_store->dict(kPrimaryDns));
    EXPECT_EQ("MacDNSAction: FLAGS=F\nMacDNSAction: FLAGS=F RD=1 SO=5000 DNS=10.8.0.1 DOM= ADS=\n"
              "MacDNSAction: FLAGS=F RD=1 SO=5000 DNS=10.8.0.1 DOM= ADS=\nMacDNSAction: FLAGS=F\n",
              log.str());
}

// A store that does not take the settings: the step says it failed (the set-up then fails), it
// does not report the DNS as set.
TEST_F(MacDNSTest, AnActionWhoseSettingsTheStoreRefusesFails)
{
    const RCPtr<MacDNSWatchdog> watchdog = makeRc<MacDNSWatchdog>(m_store);
    MacDNSWatchdog::DNSAction apply(watchdog, config(true, {"10.8.0.1"}, {}), MacDNSWatchdog::FLUSH_RECONFIG);
    m_store->m_refuseWrites = true;
    kvtest::LogCapture capture;
    std::ostringstream log;
    EXPECT_FALSE(apply.run(log));
    EXPECT_NE(std::string::npos, log.str().find("Error: dns_not_applied")) << log.str();
    EXPECT_TRUE(m_store->m_notifications.empty()) << "nothing changed, nothing to tell";
    EXPECT_EQ(m_userDns, *m_store->dict(kPrimaryDns));
}

} // namespace
} // namespace kvproxy
