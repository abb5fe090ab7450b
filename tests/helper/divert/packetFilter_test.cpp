// The packet filter's decisions against real DNS bytes and endpoint records: what a DNS message
// and a new flow get, what a response teaches the tables, and the fallbacks of each client mode.
#include "divert/packetFilter.h"

#include <gtest/gtest.h>

#include "../../support/LogCapture.h"
#include "DnsTestMessage.h"
#include "PacketFilterFixture.h"
#include "divert/DnsResIpToDomain.h"
#include "divert/dnsManager.h"
#include "divert/routeManager.h"
#include "helper/protocol/CamouflageConfig.h"
#include "protocol/ProtocolFilter.h"
#include "support/JsonDocument.h"

using namespace kvproxy;
using kvtest::DnsBytes;
using kvtest::dnsQuery;
using kvtest::dnsResponse;

namespace {

// Direction flag for the name lists. A query is decided by entries stored with kRequest and a
// response by entries stored with kResponse, so a test must fill the side that its message travels
// on.
constexpr bool kRequest = true;
constexpr bool kResponse = false;

// Learned tables live in the filter held by m_filter, while client mode and link state sit in the
// ClientConfigure singleton. Tests that vary those settings by row therefore drop the filter and
// write the settings again for each row.
class PacketFilterDecisions : public kvtest::PacketFilterTest {
protected:
    // The bytes are passed as writable memory because filterDns may rewrite the message in place.
    // The endpoint is shared with the caller, so a test can read the address, name and divert type
    // that the call left on it.
    std::string filterDns(DnsBytes& bytes, std::shared_ptr<EndPointAdapter> endpoint)
    {
        return filter().filterDns(bytes.data(), static_cast<uint32_t>(bytes.size()), endpoint);
    }
};

// A DNS header takes 12 bytes, so 11 is the longest message that cannot hold one. The endpoint
// gets a name beforehand so that a stray write to it would show.
TEST_F(PacketFilterDecisions, MalformedMessageIsLocalAndOnlyTheDivertTypeChanges)
{
    kvtest::LogCapture log;
    DnsBytes shortMessage(11, 0);
    auto client = endpoint("10.10.10.2", 5353);
    client->setDnsName("before.test");
    EXPECT_EQ(filterDns(shortMessage, client), "local");
    EXPECT_EQ(client->divertType(), "local");
    EXPECT_EQ(client->ipv4HostOrder(), ip("10.10.10.2"));
    EXPECT_EQ(client->dnsName(), "before.test");
    EXPECT_TRUE(log.contains("illegal DNS packet."));

    // With no bytes and no endpoint the call must still answer "local", which means it may
    // dereference neither pointer.
    std::shared_ptr<EndPointAdapter> none;
    EXPECT_EQ(filter().filterDns(nullptr, 0, none), "local");
}

// A query's action comes from the request list, then from the fallback for the client mode. Each
// row expects the same action as return value and as the endpoint's divert type, and the endpoint
// also takes the queried name.
TEST_F(PacketFilterDecisions, QueryActionsAndTheirFallbacksPerClientMode)
{
    struct Case {
        const char* name;
        uint32_t mode;
        bool cn2Online;
        const char* tableAction; // request side of "q.test"; nullptr: unlisted
        const char* expected;
    };
    // An offline cn2 link turns "cn2" into "tunnel" in mode 2 only; in mode 0 the action stays
    // "cn2" although the link is down. An unlisted name gets "tunnel" in mode 0 but "local" in
    // mode 10.
    const Case cases[] = {
        {"listed", 0, false, "block", "block"},
        {"unlisted, no default", 0, false, nullptr, "tunnel"},
        {"unlisted in mode 10", 10, false, nullptr, "local"},
        {"cn2 offline in mode 2", 2, false, "cn2", "tunnel"},
        {"cn2 online in mode 2", 2, true, "cn2", "cn2"},
        {"cn2 offline in another mode", 0, false, "cn2", "cn2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the tables of the row before. The first row lists q.test as "block", and the
        // unlisted rows would find that entry if it stayed.
        m_filter.reset();
        auto* config = ClientConfigure::instance();
        // Both settings are written for every row because the singleton keeps them when the filter
        // is reset.
        config->m_mode = c.mode;
        config->m_cn2Connected = c.cn2Online;
        if (c.tableAction != nullptr) {
            filter().setDnsVector(c.tableAction, {"q.test"}, kRequest);
        }
        DnsBytes query = dnsQuery("q.test");
        auto client = endpoint("10.10.10.2", 5353);
        EXPECT_EQ(filterDns(query, client), c.expected);
        EXPECT_EQ(client->divertType(), c.expected);
        EXPECT_EQ(client->dnsName(), "q.test");
    }
}

// One response with two answers must reach the address-to-domain map, the address routes, the
// five-tuple rules, the camouflage delays and the system routes, once for each address.
TEST_F(PacketFilterDecisions, ResponseTeachesEveryTable)
{
    const uint32_t delayGame = 0;
    kvtest::installCamouflage(delayGame, "80", {}, {"learn.test"});
    filter().setDnsVector("block", {"learn.test"}, kResponse);
    // The rule waits for the name with its destination address still 0. Its action differs from
    // the "block" of the name list, so the checks below can tell which table answered.
    filter().getQuintupleRouteManager().addDomainRoute(QuintupleRule{0, 0, 0, 443, 6, 2, 1, "local", 0}, "learn.test");

    DnsBytes response = dnsResponse("learn.test", {{198, 51, 100, 1}, {198, 51, 100, 2}});
    auto client = endpoint("10.10.10.2", 5353);
    EXPECT_EQ(filterDns(response, client), "block");

    // The endpoint now names the last answer and the domain.
    EXPECT_EQ(client->ipv4HostOrder(), ip("198.51.100.2"));
    EXPECT_EQ(client->dnsName(), "learn.test");
    EXPECT_EQ(client->divertType(), "block");
    // Both answers are checked, since code that learned only the last one would still leave the
    // endpoint looking right.
    for (const char* address : {"198.51.100.1", "198.51.100.2"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(DnsResIpToDomain::instance()->getDomain(ip(address)), "learn.test");
        EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip(address)), "block");
        // TCP to port 443 fits the domain rule, so the five-tuple table says "local" for the same
        // address that the address routes map to "block".
        QuintupleFlow flow{ip("10.10.10.2"), 40000, ip(address), 443, 6, false};
        EXPECT_EQ(filter().getQuintupleRouteManager().lookUpRoute(flow, false), "local");
        // Starts at 0 so that reading 80 proves getDelay wrote the configured value.
        int32_t delay = 0;
        EXPECT_TRUE(ProtocolFilter::instance()->getDelay(delayGame, 1, ip(address), delay));
        EXPECT_EQ(delay, 80);
    }
    // Each answer adds one /32 host route, in the order of the answers.
    EXPECT_EQ(m_routes->routes, (std::vector<std::string>{"1 198.51.100.1/32", "1 198.51.100.2/32"}));
    // ProtocolFilter is a singleton, so the game would stay registered for later tests. The checks
    // above use EXPECT, which carries on after a failure, so this line is still reached.
    ProtocolFilter::instance()->removeGame(delayGame);
}

// A system route is added for a "tunnel" answer in mode 0, but not for a "local" one, and not in
// mode 10 even when the action is "tunnel".
TEST_F(PacketFilterDecisions, SystemRoutesOnlyForDivertedAddressesOutsideMode10)
{
    struct Case {
        const char* name;
        uint32_t mode;
        const char* action;
        size_t routes;
        const char* expected;
    };
    const Case cases[] = {
        {"tunnel", 0, "tunnel", 1, "tunnel"},
        {"local action", 0, "local", 0, "local"},
        {"mode 10", 10, "tunnel", 0, "tunnel"},
        {"mode 10 unlisted", 10, nullptr, 0, "local"},
    };
    uint8_t last = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_filter.reset();
        // The recorder is separate from the filter and would otherwise carry the routes of earlier
        // rows into the count.
        m_routes->routes.clear();
        ClientConfigure::instance()->m_mode = c.mode;
        if (c.action != nullptr) {
            filter().setDnsVector(c.action, {"r.test"}, kResponse);
        }
        DnsBytes response = dnsResponse("r.test", {{203, 0, 113, ++last}});
        auto client = endpoint("10.10.10.2", 5353);
        EXPECT_EQ(filterDns(response, client), c.expected);
        EXPECT_EQ(m_routes->routes.size(), c.routes);
        // The unlisted row has a null action, which cannot be compared as a string. The lookup
        // uses the client's address because filterDns has already moved the endpoint to the
        // answered one.
        if (c.action != nullptr) {
            // Local or not, the address is learned with its action.
            EXPECT_EQ(filter().getRouteManager().lookUpRoute(client->ipv4HostOrder()), c.action);
        }
    }
}

// The endpoint starts at the very address in the answer. Having no address to change must not skip
// the name and the divert type.
TEST_F(PacketFilterDecisions, EndpointAlreadyAtTheLearnedAddressKeepsIt)
{
    DnsBytes response = dnsResponse("same.test", {{192, 0, 2, 9}});
    auto client = endpoint("192.0.2.9", 53);
    EXPECT_EQ(filterDns(response, client), "tunnel");
    EXPECT_EQ(client->ipv4HostOrder(), ip("192.0.2.9"));
    EXPECT_EQ(client->dnsName(), "same.test");
    EXPECT_EQ(client->divertType(), "tunnel");
}

// A five-tuple rule decides first, then the address route, then "tunnel". The result is both
// returned and stored on the destination endpoint.
TEST_F(PacketFilterDecisions, FlowDecisionsAndFallbacks)
{
    struct Case {
        const char* name;
        const char* tupleAction; // five-tuple rule for the flow; nullptr: none
        const char* routeAction; // address route; nullptr: none
        bool cn2Online;
        bool cn2DownloadOnline;
        bool cn2DownloadEnabled;
        const char* expected;
    };
    // Link checks apply to address routes only: "cn2" falls back to "tunnel" when offline, and
    // "cn2_download" falls back to "local" unless it is both connected and enabled. The last two
    // rows show five-tuple actions passing unchanged with those links down.
    const Case cases[] = {
        {"nothing known", nullptr, nullptr, false, false, true, "tunnel"},
        {"address route", nullptr, "block", false, false, true, "block"},
        {"cn2 offline", nullptr, "cn2", false, false, true, "tunnel"},
        {"cn2 online", nullptr, "cn2", true, false, true, "cn2"},
        {"cn2 download up", nullptr, "cn2_download", false, true, true, "cn2_download"},
        {"cn2 download offline", nullptr, "cn2_download", false, false, true, "local"},
        {"cn2 download switched off", nullptr, "cn2_download", false, true, false, "local"},
        {"five-tuple beats the address route", "local", "block", false, false, true, "local"},
        {"five-tuple cn2_download is kept", "cn2_download", nullptr, false, false, false, "cn2_download"},
        {"five-tuple cn2 is kept", "cn2", nullptr, false, false, true, "cn2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_filter.reset();
        auto* config = ClientConfigure::instance();
        config->m_cn2Connected = c.cn2Online;
        config->m_cn2DownloadConnected = c.cn2DownloadOnline;
        config->m_cn2DownloadEnabled = c.cn2DownloadEnabled;
        if (c.tupleAction != nullptr) {
            // Address, port 3074 and protocol 17 must all fit the destination built below, or the
            // row would quietly test the address route instead.
            filter().getQuintupleRouteManager().addRoute(
                QuintupleRule{0, 0, ip("192.0.2.50"), 3074, 17, 2, 1, c.tupleAction, 0});
        }
        if (c.routeAction != nullptr) {
            filter().setIpVector(c.routeAction, {"192.0.2.50"});
        }
        auto source = endpoint("10.10.10.2", 40000);
        auto destination = endpoint("192.0.2.50", 3074);
        EXPECT_EQ(filter().routeCallBack(source, destination), c.expected);
        EXPECT_EQ(destination->divertType(), c.expected);
    }
}

// Several names can share one address. The flow is given the name learned first, so a later
// response must not replace the entry.
TEST_F(PacketFilterDecisions, FlowGetsTheFirstDomainLearnedForItsAddress)
{
    DnsBytes first = dnsResponse("first.test", {{192, 0, 2, 77}});
    DnsBytes second = dnsResponse("second.test", {{192, 0, 2, 77}});
    auto client = endpoint("10.10.10.2", 53);
    filterDns(first, client);
    filterDns(second, client);
    auto destination = endpoint("192.0.2.77", 443, 6);
    filter().routeCallBack(endpoint("10.10.10.2", 40000, 6), destination);
    EXPECT_EQ(destination->dnsName(), "first.test");
}

TEST_F(PacketFilterDecisions, OneBadAddressTextDoesNotStopTheOthers)
{
    kvtest::LogCapture log;
    // In set order the host name sits between the two addresses.
    filter().setIpVector("local", {"192.0.2.1", "2-relay.test", "203.0.113.1"});
    EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("192.0.2.1")), "local");
    EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("203.0.113.1")), "local");
    EXPECT_TRUE(log.contains("set ip vector failed, ec:")) << log.text();
}

// The default is the first list entry whose "default" is a string; without one the answer is
// "tunnel".
TEST_F(PacketFilterDecisions, DefaultActionsOfTheListForm)
{
    struct Case {
        const char* document;
        const char* dns;
        const char* route;
    };
    // In the first document {"x":["a"]} has no default and 5 is not a string, so both are passed
    // over. The third begins with a UTF-8 byte order mark and must still parse. The last has an
    // object where the list belongs, so its "local" is not used.
    const Case cases[] = {
        {R"({"divert":{"domain_name":{"domain_name_parse":[{"x":["a"]},{"default":"local"}]},
             "route":[{"default":5},{"default":"block"}]}})",
         "local", "block"},
        {R"({"divert":{"route":[{"default":5}]}})", "tunnel", "tunnel"},
        {"\xEF\xBB\xBF{\"divert\":{\"route\":[{\"default\":\"local\"}]}}", "tunnel", "local"},
        {"not json", "tunnel", "tunnel"},
        {R"({"divert":{"route":{"default":"local"}}})", "tunnel", "tunnel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(PacketFilter::getDefaultDnsAction(kvtest::configDocument(c.document)), c.dns);
        EXPECT_EQ(PacketFilter::getDefaultRouteAction(kvtest::configDocument(c.document)), c.route);
    }
}

// Puts an entry in each of three tables, then expects release() to empty them all. The filter
// object still answers lookups afterwards, with an empty string for no match.
TEST_F(PacketFilterDecisions, ReleaseEmptiesTheTables)
{
    filter().setDnsVector("block", {"gone.test"}, kRequest);
    filter().setIpVector("block", {"192.0.2.0/24"});
    filter().getQuintupleRouteManager().addRoute(QuintupleRule{0, 0, 0, 53, 17, 1, 1, "local", 0});
    filter().release();
    bool usedDefault = false;
    EXPECT_EQ(filter().lookUpDomainAction("gone.test", kRequest, usedDefault), "");
    EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("192.0.2.1")), "");
    EXPECT_EQ(filter().getQuintupleRouteManager().ruleCount(), 0u);
}

} // namespace
