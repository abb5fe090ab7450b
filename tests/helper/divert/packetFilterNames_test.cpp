// DNS names compare without regard to case (RFC 4343), and a trailing root dot is not part of a
// name: every table where a domain name from outside (a document, an operation, a DNS message, the
// hosts file) meets another is asked the same mixed-case names here, and each must answer as it
// does for the lower-case name.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "DnsTestMessage.h"
#include "PacketFilterFixture.h"
#include "common/EngineThread.h"
#include "dispatcher/DefaultDispatcher.h"
#include "divert/dnsManager.h"
#include "divert/quintupleRouteManager.h"
#include "helper/protocol/CamouflageConfig.h"
#include "host/domainsHttpIntercept.h"
#include "host/domainsModify.h"
#include "protocol/ProtocolFilter.h"
#include "support/Eventually.h"
#include "support/JsonDocument.h"

using namespace kvproxy;

namespace {

// The spellings of one name: each place is configured with one and asked with every one.
const std::vector<std::string> kSpellings = {"ads.test", "ADS.test", "Ads.Test.", "ads.TEST."};

class NameTables : public kvtest::PacketFilterTest {
public:
    using kvtest::PacketFilterTest::filter;
    using kvtest::PacketFilterTest::ip;

    // The action a DNS message for `name` gets; a response carries 198.51.100.201.
    std::string askDns(const std::string& name, bool query, std::shared_ptr<EndPointAdapter>* client = nullptr)
    {
        kvtest::DnsBytes bytes = query ? kvtest::dnsQuery(name) : kvtest::dnsResponse(name, {{198, 51, 100, 201}});
        auto endpoint = this->endpoint("10.10.10.2", 5353);
        const std::string action = filter().filterDns(bytes.data(), static_cast<uint32_t>(bytes.size()), endpoint);
        if (client != nullptr) {
            *client = endpoint;
        }
        return action;
    }

    // True when the answer to `name` reaches the client rewritten to `address`.
    bool answerRewrittenTo(const std::string& name, const char* address)
    {
        std::shared_ptr<EndPointAdapter> client;
        askDns(name, false, &client);
        return client->ipv4HostOrder() == ip(address);
    }
};

struct Place {
    const char* name;
    std::function<void(NameTables&, const std::string&)> configure;
    std::function<bool(NameTables&, const std::string&)> asks;
};

std::vector<Place> places()
{
    return {
        {"dns request table",
         [](NameTables& t, const std::string& name) { t.filter().setDnsVector("block", {name}, true); },
         [](NameTables& t, const std::string& name) { return t.askDns(name, true) == "block"; }},
        {"dns response table",
         [](NameTables& t, const std::string& name) { t.filter().setDnsVector("local", {name}, false); },
         [](NameTables& t, const std::string& name) { return t.askDns(name, false) == "local"; }},
        {"answer rewrite from the document",
         [](NameTables& t, const std::string& name) {
             t.filter().initDnsResponseReplace(
                 kvtest::configDocument(R"({"dnsResponseReplace":[{"domain":")" + name + R"(","ip":"192.0.2.99"}]})"));
         },
         [](NameTables& t, const std::string& name) { return t.answerRewrittenTo(name, "192.0.2.99"); }},
        {"answer rewrite from a host operation",
         [](NameTables& t, const std::string& name) {
             t.filter().setDivertOption(R"({"operations":[{"type":"divert","value":{"option":"host","hosts":[)"
                                        R"({"domain":")" +
                                        name + R"(","ip":"192.0.2.98"}]}}]})");
         },
         [](NameTables& t, const std::string& name) { return t.answerRewrittenTo(name, "192.0.2.98"); }},
        {"five-tuple rule waiting for its domain",
         [](NameTables& t, const std::string& name) {
             t.filter().getQuintupleRouteManager().addDomainRoute(QuintupleRule{0, 0, 0, 443, 6, 2, 1, "local", 0},
                                                                  name);
         },
         [](NameTables& t, const std::string& name) {
             t.askDns(name, false);
             QuintupleFlow flow{NameTables::ip("10.10.10.2"), 40000, NameTables::ip("198.51.100.201"), 443, 6, false};
             return t.filter().getQuintupleRouteManager().lookUpRoute(flow, false) == "local";
         }},
        {"delay camouflage domains",
         [](NameTables&, const std::string& name) { kvtest::installCamouflage(0, "80", {}, {name}); },
         [](NameTables& t, const std::string& name) {
             t.askDns(name, false);
             int32_t delay = 0;
             const bool found = ProtocolFilter::instance()->getDelay(0, 1, NameTables::ip("198.51.100.201"), delay);
             ProtocolFilter::instance()->removeGame(0);
             return found && delay == 80;
         }},
    };
}

TEST_F(NameTables, EveryTableIgnoresCaseAndTheRootDot)
{
    for (const Place& place : places()) {
        for (const std::string& configured : kSpellings) {
            for (const std::string& asked : kSpellings) {
                SCOPED_TRACE(std::string(place.name) + ": configured " + configured + ", asked " + asked);
                m_filter.reset();
                ProtocolFilter::instance()->removeGame(0);
                place.configure(*this, configured);
                EXPECT_TRUE(place.asks(*this, asked));
            }
        }
    }
}

// The HTTP-filter set: configured names against the names DNS answers carry.
TEST(NameTablesHttpIntercept, ConfiguredDomainsIgnoreCase)
{
    for (const std::string& configured : kSpellings) {
        for (const std::string& asked : kSpellings) {
            SCOPED_TRACE("configured " + configured + ", asked " + asked);
            DomainsHttpIntercept intercept;
            intercept.init(nullptr, {configured});
            intercept.addDomainIp(asked, {htonl(0xC6336401)});
            EXPECT_TRUE(intercept.containsIp(0xC6336401));
        }
    }
}

// The hosts overrides: a "dnsCache" name and a hosts-file name that differ only in case are one
// name, resolved once, and both local addresses take its tunnel address.
TEST(NameTablesHostsOverrides, CacheAndHostsFileMeetUnderOneName)
{
    // This thread is the engine thread: it runs the loop the resolver thread posts its results to.
    EngineThreadBinding engineThread;
    auto io = std::make_shared<boost::asio::io_context>();
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io->get_executor()};
    for (const std::string& configured : kSpellings) {
        for (const std::string& reported : kSpellings) {
            SCOPED_TRACE("dnsCache " + configured + ", hosts file " + reported);
            std::vector<std::string> asked;
            std::mutex mutex;
            DomainsModify::Settings settings;
            settings.hostMonitor = false;
            settings.wakeInterval = std::chrono::milliseconds(1);
            settings.resolver = [&](const std::string& name) {
                std::lock_guard<std::mutex> lock(mutex);
                asked.push_back(name);
                return name == "ads.test" ? std::vector<std::string>{"203.0.113.7"} : std::vector<std::string>{};
            };
            auto modify = std::make_shared<DomainsModify>(io, std::move(settings));
            modify->init([](const std::string&) { return std::string("tunnel"); },
                         kvtest::configDocument(R"({"dnsCache":[{"domainName":")" + configured +
                                                R"(","localIp":["127.7.0.1"]}]})"));
            std::map<std::string, std::string> entries = {{"127.7.0.2", reported}};
            modify->onHostsChanged(entries);
            EXPECT_TRUE(kvtest::eventually([&] {
                io->poll();
                return modify->lookUpByLocalIp("127.7.0.1") == "203.0.113.7" &&
                       modify->lookUpByLocalIp("127.7.0.2") == "203.0.113.7";
            }));
            modify->stop();
            for (const std::string& name : asked) {
                EXPECT_EQ(name, "ads.test") << "the resolver is asked the one form of the name";
            }
        }
    }
}

// The flow dispatcher's domain rules, written in any case, for hosts sniffed in any spelling. (A
// rule pattern is a pattern, not a name: its case is left to the index groups, as the rules' own
// matching states, and a root dot in a pattern is taken as written.)
TEST(NameTablesDispatcher, DomainRulesIgnoreCase)
{
    for (const char* kind : {"full:", "domain:", "keyword:"}) {
        for (const char* pattern : {"ads.test", "ADS.test", "Ads.Test"}) {
            rapidjson::Document divert = kvtest::configDocument(
                R"({"defaultRoutingHandler":"tunnel","defaultDnsHandler":"local","defaultDomainHandler":"tunnel",)"
                R"("dispatcher":{"outbounds":[{"tag":"deny","handler":"block"}],)"
                R"("routing":{"rules":[{"outboundTag":"deny","domains":[")" +
                std::string(kind) + pattern + R"("]}]}}})");
            auto rules = std::make_shared<dispatcher::DefaultDispatcher>(divert);
            for (const std::string& asked : kSpellings) {
                SCOPED_TRACE(std::string(kind) + pattern + ", asked " + asked);
                EXPECT_EQ(dispatcher::DispatchDnsRequest(rules, asked, nullptr, 0), "block");
            }
        }
    }
}

} // namespace
