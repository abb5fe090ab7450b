/*
 * Runs proxy auto-config actions against an in-memory configuration store and checks what they
 * leave in the primary service's Proxies dictionary. Each ProxyAction pairs a shared ProxySettings
 * object with a flag: false applies the URL, true puts the earlier values back. Applying saves
 * each replaced value in the same dictionary under a prefixed "Orig" key, and restoring reads
 * those keys, so a restore has an effect only after an apply. The fixture names S1 as the primary
 * service, and tests that need another starting point clear the store first.
 */
#include "tun/mac/ProxySettings.h"

#include <sstream>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/MemoryConfigStore.h"

namespace kvproxy {
namespace {

using platform::PropertyDict;
using platform::PropertyValue;

const std::string kProxies = "Setup:/Network/Service/S1/Proxies";
const std::string kUrl = "http://pac.example/proxy.pac";

class ProxySettingsTest : public ::testing::Test {
protected:
    void SetUp() override { m_store->setPrimary("S1", "eth0", "192.0.2.1"); }

    RCPtr<ProxySettings> settings(const std::string& url = kUrl)
    {
        return makeRc<MacProxySettings>(m_store, "DazeVIREravuru", url);
    }

    std::shared_ptr<kvtest::MemoryConfigStore> m_store = std::make_shared<kvtest::MemoryConfigStore>();
};

TEST_F(ProxySettingsTest, ApplyThenRestoreGivesTheServiceItsOwnSettings)
{
    const PropertyDict own{{"ProxyAutoConfigEnable", PropertyValue(int32_t{0})},
                           {"HTTPEnable", PropertyValue(int32_t{1})}};
    m_store->m_values[kProxies] = PropertyValue(own);
    const RCPtr<ProxySettings> proxy = settings();
    ProxySettings::ProxyAction apply(proxy, false);
    ProxySettings::ProxyAction restore(proxy, true);
    EXPECT_EQ("ProxyAction: auto config: " + kUrl, apply.describe());

    std::ostringstream log;
    apply.run(log);
    // The second run finds the enable value already at 1. Saving it again would overwrite the
    // stored 0, and the restore would then leave auto config switched on.
    apply.run(log);
    const PropertyDict& set = *m_store->dict(kProxies);
    EXPECT_EQ(PropertyValue(int32_t{1}), set.at("ProxyAutoConfigEnable"));
    EXPECT_EQ(PropertyValue(kUrl), set.at("ProxyAutoConfigURLString"));
    EXPECT_EQ(PropertyValue(int32_t{0}), set.at("DazeVIREravuruOrigProxyAutoConfigEnable")) << "the first original";
    // The service had no URL of its own, so a marker is saved in place of a value; it tells the
    // restore to delete the key.
    EXPECT_EQ(PropertyValue("DazeVIREravuruDeleteValue"), set.at("DazeVIREravuruOrigProxyAutoConfigURLString"));

    restore.run(log);
    // Equality of the whole dictionary also proves that the URL and both saved "Orig" keys are
    // gone.
    EXPECT_EQ(own, *m_store->dict(kProxies));
}

TEST_F(ProxySettingsTest, RestoreWithNothingAppliedWritesNothingButLogs)
{
    kvtest::LogCapture log;
    std::ostringstream setupLog;
    ProxySettings::ProxyAction(settings(), true).run(setupLog);
    EXPECT_TRUE(m_store->m_writes.empty());
    // The message goes to the program's log, not to the stream handed to run().
    EXPECT_TRUE(log.contains("MacProxy: set_proxy "));
}

TEST_F(ProxySettingsTest, NoPrimaryServiceIsAnErrorAndNoUrlNothing)
{
    std::ostringstream log;
    ProxySettings::ProxyAction(settings(""), false).run(log);
    EXPECT_TRUE(m_store->m_writes.empty());
    EXPECT_EQ("", ProxySettings::ProxyAction(settings(""), false).describe());

    // This also drops the primary service recorded by SetUp, so with a real URL the action has no
    // dictionary to write to.
    m_store->m_values.clear();
    try {
        ProxySettings::ProxyAction(settings(), false).run(log);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ("macproxy_error: no primary service", error.what());
    }
    EXPECT_TRUE(m_store->m_writes.empty());
}

TEST_F(ProxySettingsTest, FallsBackToTheSessionRecordOfThePrimaryService)
{
    m_store->m_values.clear();
    m_store->m_values["State:/Network/Service/DazeVIREravuru/Info"] =
        PropertyValue(PropertyDict{{"PrimaryService", PropertyValue("S9")}});
    std::ostringstream log;
    ProxySettings::ProxyAction(settings(), false).run(log);
    EXPECT_NE(nullptr, m_store->dict("Setup:/Network/Service/S9/Proxies"));
}

} // namespace
} // namespace kvproxy
