// Relay addresses of the configuration marked "local", and the divert document's client-divert
// address lists, read into a real filter's address table.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/ClientConfigure.h"
#include "common/ip/IPv4Addr.h"
#include "divert/packetFilter.h"
#include "divert/routeManager.h"
#include "support/JsonDocument.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

// Only the IP addresses are filled in; everything else in the nodes keeps its defaults. Giving the
// entry node and the hop different addresses lets a case tell which of the two the filter marks.
LinkPath link(const std::string& server, const std::string& hop)
{
    LinkPath path;
    path.node.set_ip(server);
    // add_nodes() appends an empty node and returns a pointer to it, so the hop is written in
    // place inside the path.
    path.path.add_nodes()->set_ip(hop);
    return path;
}

// The relay lines of a log: the messages that name an address.
std::vector<std::string> relayLines(const kvtest::LogCapture& log)
{
    // Messages are kept in the order they were logged. The match is on "ip:" with its colon, so
    // the table writer's "set ip vector failed" text does not count as a relay line merely because
    // it mentions an ip.
    std::vector<std::string> lines;
    for (const std::string& message : log.messages()) {
        if (message.find("ip:") != std::string::npos) {
            lines.push_back(message);
        }
    }
    return lines;
}

class PacketFilterServers : public ::testing::Test {
protected:
    // The configuration is a process-wide singleton, so addresses set by one test would still be
    // there for the next. Resetting before and after each test also keeps them away from other
    // tests in the same process.
    void SetUp() override { Singleton<ClientConfigure>::resetInstance(); }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }

    // The instance is fetched on every call and not kept in the fixture, because tests reset the
    // singleton while they run and a stored reference could outlive its object.
    ClientConfigure& config() { return *Singleton<ClientConfigure>::instance(); }
    // Game 0 stands for no particular game: in these tests such a filter reads the area servers of
    // the main record. Configuration is filled in before the filter is made.
    std::unique_ptr<PacketFilter> makeFilter(uint32_t gameId = 0)
    {
        return std::make_unique<PacketFilter>(m_loop, gameId);
    }
    // Returns the action stored for the address, or an empty string when no entry covers it.
    static std::string action(PacketFilter& filter, const char* address)
    {
        return filter.getRouteManager().lookUpRoute(IPv4::parseAddress(address));
    }
    // The relay lines logged, and which addresses ended "local" in the address table.
    static void expectRelays(const kvtest::LogCapture& log, PacketFilter& filter, const std::vector<std::string>& lines,
                             const std::vector<const char*>& local, const std::vector<const char*>& notLocal)
    {
        // The whole vectors are compared, so a missing line, an extra one or a changed order
        // fails.
        EXPECT_EQ(relayLines(log), lines);
        for (const char* address : local) {
            EXPECT_EQ(action(filter, address), "local") << address;
        }
        // These addresses must have no action at all; any other tag would fail here just as
        // "local" would.
        for (const char* address : notLocal) {
            EXPECT_EQ(action(filter, address), "") << address;
        }
    }

    // As a fixture member the loop outlives the filters, which are locals of the test bodies. No
    // test here runs it.
    std::shared_ptr<boost::asio::io_context> m_loop = std::make_shared<boost::asio::io_context>();
};

TEST_F(PacketFilterServers, RelayAddressesOfEverySourceGoLocal)
{
    struct Case {
        const char* name;
        // Writes one case's addresses into the freshly reset configuration, so whatever it does
        // not set stays at its default and must add no relay line.
        std::function<void(ClientConfig&)> set;
        std::vector<std::string> lines;
        std::vector<const char*> local;
        std::vector<const char*> notLocal;
    };
    const std::vector<Case> cases = {
        {"server address and cn2 addresses, one of them the server's",
         [](ClientConfig& c) {
             // The same address comes from two sources. It is logged once for each of them, and
             // the second marking leaves it "local".
             c.m_serverAddress = "198.51.100.1";
             c.m_cn2Addrs = {"198.51.100.1", "198.51.100.2"};
         },
         {"server ip:198.51.100.1", "cn2 back ip:198.51.100.1", "cn2 back ip:198.51.100.2"},
         {"198.51.100.1", "198.51.100.2"},
         {"198.51.100.3"}},
        {"cn2 servers, cn2 download and BGP lists in their order",
         [](ClientConfig& c) {
             c.m_cn2ServerAddr = "198.51.100.11";
             c.m_cn2DownloadServerAddr = "198.51.100.12";
             // Given as .14 then .13 but expected in the log as .13 then .14: this container hands
             // out its texts in sorted order, not in the order written here.
             c.m_cn2DownloadAddrs = {"198.51.100.14", "198.51.100.13"};
             c.m_bgpAddrs = {"198.51.100.15"};
         },
         {"cn2 server ip:198.51.100.11", "cn2 down load server ip:198.51.100.12", "cn2 down back ip:198.51.100.13",
          "cn2 down back ip:198.51.100.14", "bgp server ip:198.51.100.15"},
         {"198.51.100.11", "198.51.100.12", "198.51.100.13", "198.51.100.14", "198.51.100.15"},
         {}},
        {"ha-proxy nodes of every record",
         [](ClientConfig& c) {
             // Two records with one address each show that reading goes on past the first record.
             c.m_haProxy.push_back({{"198.51.100.21"}, {443}, "hap1"});
             c.m_haProxy.push_back({{"198.51.100.22"}, {443}, "hap2"});
         },
         {"hap server ip:198.51.100.21", "hap server ip:198.51.100.22"},
         {"198.51.100.21", "198.51.100.22"},
         {}},
        {"multi-link entry nodes, not their hops",
         [](ClientConfig& c) { c.m_serverNodes = {link("198.51.100.31", "198.51.100.39")}; },
         {"mulkti link server ip:198.51.100.31"},
         {"198.51.100.31"},
         {"198.51.100.39"}},
        {"entry nodes of every area's links",
         [](ClientConfig& c) {
             // The second field of each area repeats an entry node, yet .41 and .43 are expected
             // in the log only once, so that field adds no line of its own. Every link shares the
             // hop .49, which must stay unmarked.
             c.m_multiAreaLinks = {{"eu",
                                    "198.51.100.41",
                                    {link("198.51.100.41", "198.51.100.49"), link("198.51.100.42", "198.51.100.49")}},
                                   {"us", "198.51.100.43", {link("198.51.100.43", "198.51.100.49")}}};
         },
         {"mulkti link area server ip:198.51.100.41", "mulkti link area server ip:198.51.100.42",
          "mulkti link area server ip:198.51.100.43"},
         {"198.51.100.41", "198.51.100.42", "198.51.100.43"},
         {"198.51.100.49"}},
        {"empty single addresses are left out, empty list texts are logged and add nothing",
         [](ClientConfig& c) {
             // A list element with empty text still produces its line, with nothing after the
             // colon. The single address fields are empty too after the reset, and they produce no
             // line.
             c.m_bgpAddrs = {""};
             c.m_areaServerAddress = {{"", "eu", 0}};
         },
         {"bgp server ip:", "area server ip:"},
         {},
         {"198.51.100.1"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Singleton<ClientConfigure>::resetInstance();
        test.set(config());
        // The capture starts before the filter is built, so a relay line written during
        // construction would count as well.
        kvtest::LogCapture log(FarloLog::Debug);
        auto filter = makeFilter();
        filter->setServerIpsLocal();
        expectRelays(log, *filter, test.lines, test.local, test.notLocal);
    }
}

TEST_F(PacketFilterServers, AreaServersComeFromTheFiltersOwnGame)
{
    config().m_serverAddress = "198.51.100.1";
    config().m_areaServerAddress = {{"198.51.100.60", "eu", 0}};
    // Game 7 gets its own record before it is filled in. Its area servers differ from the main
    // record's, so the log shows which record was read.
    config().addGameConfig(7);
    config().getGameConfig(7).m_areaServerAddress = {{"198.51.100.70", "us", 0}, {"198.51.100.71", "us", 0}};

    struct Case {
        uint32_t gameId;
        std::vector<std::string> lines;
        std::vector<const char*> local;
        std::vector<const char*> notLocal;
    };
    // Game 7 still expects the main record's server address, although the test sets none on the
    // game's own record; only the area servers change. They replace the main list and are not
    // added to it: .60 must have no action for game 7.
    const std::vector<Case> cases = {
        {0,
         {"server ip:198.51.100.1", "area server ip:198.51.100.60"},
         {"198.51.100.1", "198.51.100.60"},
         {"198.51.100.70"}},
        {7,
         {"server ip:198.51.100.1", "area server ip:198.51.100.70", "area server ip:198.51.100.71"},
         {"198.51.100.1", "198.51.100.70", "198.51.100.71"},
         {"198.51.100.60"}},
        // A game without a record of its own reads the main record.
        {9, {"server ip:198.51.100.1", "area server ip:198.51.100.60"}, {"198.51.100.60"}, {"198.51.100.70"}},
    };
    // The cases share one configuration and only read it, so it is not reset between them. Each
    // case builds its own filter, because marks left in a shared address table would break the
    // checks for unmarked addresses.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.gameId);
        kvtest::LogCapture log(FarloLog::Debug);
        auto filter = makeFilter(test.gameId);
        filter->setServerIpsLocal();
        expectRelays(log, *filter, test.lines, test.local, test.notLocal);
    }
}

TEST_F(PacketFilterServers, HostNameAmongRelayAddressesLeavesTheOthersLocal)
{
    // The host name sorts between the two addresses; each address is still marked.
    config().m_cn2Addrs = {"100.64.0.1", "150-relay.game.test", "203.0.113.5"};
    auto filter = makeFilter();
    kvtest::LogCapture log(FarloLog::Debug);
    filter->setServerIpsLocal();
    EXPECT_EQ(relayLines(log), (std::vector<std::string>{"cn2 back ip:100.64.0.1", "cn2 back ip:150-relay.game.test",
                                                         "cn2 back ip:203.0.113.5"}));
    // The host name is logged as a relay line like the others, and its failure shows up only in
    // this separate message from the table writer.
    EXPECT_TRUE(log.contains("set ip vector failed, ec:")) << log.text();
    // The first address shows that a failure does not undo earlier marks, the second that the
    // texts after it are still written.
    EXPECT_EQ(action(*filter, "100.64.0.1"), "local");
    EXPECT_EQ(action(*filter, "203.0.113.5"), "local");
}

TEST_F(PacketFilterServers, RelayStepOverridesAClientDivertAction)
{
    config().m_bgpAddrs = {"198.51.100.1"};
    auto filter = makeFilter();
    filter->parseClientDivert(
        kvtest::configDocument(R"({"clientDivert":{"ip":[{"outTag":"block","ip":["198.51.100.1","198.51.100.2"]}]}})"));
    filter->setServerIpsLocal();
    EXPECT_EQ(action(*filter, "198.51.100.1"), "local");
    // .2 is in the same divert entry but is no relay address, so it must keep its action: the
    // relay step overwrites single addresses, not whole entries.
    EXPECT_EQ(action(*filter, "198.51.100.2"), "block");
}

TEST_F(PacketFilterServers, ClientDivertEntries)
{
    struct Case {
        const char* name;
        std::string document;
        std::map<std::string, std::string> actions; // address -> action ("" for none)
    };
    const std::string two = R"({"outTag":"tunnel","ip":["198.51.100.9"]})";
    const std::vector<Case> cases = {
        {"the same address twice with a number between",
         R"({"clientDivert":{"ip":[{"outTag":"block","ip":["198.51.100.1",5,"198.51.100.1"]}]}})",
         {{"198.51.100.1", "block"}}},
        {"mOutTag replaces outTag",
         R"({"clientDivert":{"ip":[{"outTag":"block","mOutTag":"cn2","ip":["198.51.100.1"]}]}})",
         {{"198.51.100.1", "cn2"}}},
        {"mistyped mOutTag counts as absent",
         R"({"clientDivert":{"ip":[{"outTag":"block","mOutTag":1,"ip":["198.51.100.1"]}]}})",
         {{"198.51.100.1", "block"}}},
        {"only mOutTag: skipped, the next entry is read",
         R"({"clientDivert":{"ip":[{"mOutTag":"block","ip":["198.51.100.1"]},)" + two + "]}}",
         {{"198.51.100.1", ""}, {"198.51.100.9", "tunnel"}}},
        {"ip a single string: skipped, the next entry is read",
         R"({"clientDivert":{"ip":[{"outTag":"block","ip":"198.51.100.1"},)" + two + "]}}",
         {{"198.51.100.1", ""}, {"198.51.100.9", "tunnel"}}},
        {"entries that are no objects are passed over",
         R"({"clientDivert":{"ip":[7,"x",[],)" + two + "]}}",
         {{"198.51.100.9", "tunnel"}}},
        {"networks by prefix length and by mask",
         R"({"clientDivert":{"ip":[{"outTag":"block","ip":["203.0.113.0/24","192.0.2.0:255.255.255.0"]}]}})",
         {{"203.0.113.77", "block"}, {"192.0.2.77", "block"}, {"198.51.100.1", ""}}},
        {"a text the table cannot take passes over only that text",
         R"({"clientDivert":{"ip":[{"outTag":"block","ip":["198.51.100.1","relay.test","198.51.100.2"]},)" + two +
             "]}}",
         {{"198.51.100.1", "block"}, {"198.51.100.2", "block"}, {"198.51.100.9", "tunnel"}}},
        {"byte-order mark is skipped",
         "\xEF\xBB\xBF"
         R"({"clientDivert":{"ip":[)" +
             two + "]}}",
         {{"198.51.100.9", "tunnel"}}},
        {"clientDivert an array", R"({"clientDivert":[{"ip":[)" + two + "]}]}", {{"198.51.100.9", ""}}},
        {"section ip an empty array", R"({"clientDivert":{"ip":[]}})", {{"198.51.100.9", ""}}},
        {"section ip an object", R"({"clientDivert":{"ip":)" + two + "}}", {{"198.51.100.9", ""}}},
        {"text that does not parse", R"({"clientDivert":{"ip":[)" + two + "]}", {{"198.51.100.9", ""}}},
        {"root not an object", "[" + two + "]", {{"198.51.100.9", ""}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto filter = makeFilter();
        kvtest::LogCapture log(FarloLog::Debug);
        filter->parseClientDivert(kvtest::configDocument(test.document));
        // Only the table writer logs, for a text it cannot take.
        for (const std::string& message : log.messages()) {
            // rfind with start position 0 can match only at the very beginning, so this is a
            // prefix test. Skipped entries and mistyped parts must therefore stay silent.
            EXPECT_EQ(message.rfind("set ip vector failed, ec:", 0), 0u) << message;
        }
        for (const auto& [address, expected] : test.actions) {
            EXPECT_EQ(action(*filter, address.c_str()), expected) << address;
        }
    }
}

} // namespace
} // namespace kvproxy
