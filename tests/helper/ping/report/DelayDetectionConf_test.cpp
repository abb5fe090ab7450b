// The "delay_detection" section of the start configuration, and a game's custom detection from the
// "delayDetection" operations of its operations document.
#include "ping/report/DelayDetectionConf.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include "common/ClientConfigure.h"
#include "ping/report/GameCustomConf.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

// Wraps the section's JSON text in the "delay_detection" member and parses it. The check is EXPECT
// because ASSERT cannot be used in a function that returns a value, so after a failed parse the
// caller still gets a conf and goes on.
DelayDetectionConf parsed(const std::string& section)
{
    DelayDetectionConf conf;
    EXPECT_TRUE(conf.parse(R"({"delay_detection":)" + section + "}"));
    return conf;
}

TEST(DelayDetectionConfTest, WithoutASectionNothingIsTaken)
{
    // No text, no member, a member that is a string or an array, and text that is not JSON: each
    // has to end in false and not in an exception. A fresh conf per text keeps one parse from
    // influencing the next.
    for (const char* text : {"", "{}", R"({"delay_detection":"on"})", R"({"delay_detection":[]})", "not json"}) {
        DelayDetectionConf conf;
        EXPECT_FALSE(conf.parse(text)) << text;
    }
    // An empty object does count as a section: the parse succeeds and the defaults stay. The 1500,
    // 3 and 10800 below are the values that the number cases expect again whenever a number is
    // refused.
    const DelayDetectionConf defaults = parsed("{}");
    EXPECT_FALSE(defaults.isEnable());
    EXPECT_EQ(defaults.getInterval(), 1500u);
    EXPECT_EQ(defaults.getRealTimeReportTime(), 3u);
    EXPECT_EQ(defaults.getCacheExpire(), 10800u);
    EXPECT_TRUE(defaults.getPublicServers().empty());
    EXPECT_EQ(defaults.getAreaCount(), 0u);
}

// One section with the getter values expected from it. The default on the last member lets a row
// leave the warning out, and such a row then also requires that no "out of range" line was logged.
struct NumberCase {
    const char* name;
    std::string section;
    uint32_t interval, reportMinutes, cacheExpire;
    bool enable;
    const char* refused = nullptr; // the warning that refuses a number, when one does
};

class DelayDetectionNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DelayDetectionNumbers, TakenOnlyWhereTheyMakeSense)
{
    const NumberCase& c = GetParam();
    // Has to exist before the parse, since the warnings are logged while the section is being
    // read.
    kvtest::LogCapture log;
    const DelayDetectionConf conf = parsed(c.section);
    if (c.refused != nullptr) {
        EXPECT_TRUE(log.contains(c.refused)) << log.text();
    } else {
        EXPECT_FALSE(log.contains("out of range")) << log.text();
    }
    EXPECT_EQ(conf.getInterval(), c.interval);
    EXPECT_EQ(conf.getRealTimeReportTime(), c.reportMinutes);
    EXPECT_EQ(conf.getCacheExpire(), c.cacheExpire);
    EXPECT_EQ(conf.isEnable(), c.enable);
}

// A cache_expire of 1799 is raised to 1800, while numbers of the wrong JSON kind ("3000", 5.0, 1
// for a bool) are not converted and leave the defaults. The rows past 32 bits need their warning
// checked, because the value alone proves nothing: 4294968796 is 4294967296 + 1500, so cutting it
// to 32 bits would give 1500, the same as the default. Likewise -1 cut to 32 bits would be
// 4294967295, which is accepted when it is written out.
INSTANTIATE_TEST_SUITE_P(
    Values, DelayDetectionNumbers,
    ::testing::Values(NumberCase{"at_or_below_the_floors",
                                 R"({"interval":1500,"real_time_report_time":3,"cache_expire":1799})", 1500, 3, 1800,
                                 false},
                      NumberCase{"above_the_floors",
                                 R"({"interval":1501,"real_time_report_time":4,"cache_expire":3600,"enable":true})",
                                 1501, 4, 3600, true},
                      NumberCase{"wrong_kinds",
                                 R"({"interval":"3000","real_time_report_time":5.0,"cache_expire":1.5,"enable":1})",
                                 1500, 3, 10800, false},
                      NumberCase{"negative", R"({"interval":-1,"real_time_report_time":-5})", 1500, 3, 10800, false,
                                 "delay_detection interval -1 is out of range (0 to 4294967295), 1500 kept"},
                      NumberCase{"negative_cache_expire", R"({"cache_expire":-1})", 1500, 3, 10800, false,
                                 "delay_detection cache_expire -1 is negative, 10800 kept"},
                      NumberCase{"largest_32_bit_interval", R"({"interval":4294967295})", 4294967295u, 3, 10800, false},
                      NumberCase{"interval_past_32_bits", R"({"interval":4294967296})", 1500, 3, 10800, false,
                                 "delay_detection interval 4294967296 is out of range (0 to 4294967295), 1500 kept"},
                      NumberCase{"interval_far_past_32_bits", R"({"interval":4294968796})", 1500, 3, 10800, false,
                                 "delay_detection interval 4294968796 is out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DelayDetectionConfTest, PublicServersAndAreasWithTheirPublicDetectionAddresses)
{
    kvtest::LogCapture log;
    const DelayDetectionConf conf =
        parsed(R"({"public_server":[{"ip":"8.8.8.8"},{"port":53},{"ip":"10.0.0.1","port":65537,"protocol":"udp"}],)"
               R"("area":[{"tag":"hk","threshold":-2,"detection_ip":["1.1.1.1","10.1.1.1","192.168.1.1","172.20.0.1",)"
               R"("127.0.0.1","127.0.0.2","0.0.0.0",5]},{"tag":"hk","detection_ip":["2.2.2.2"]},)"
               R"({"tag":"sg","detection_ip":[]},{"tag":"jp"},{"detection_ip":["3.3.3.3"]}]})");
    // Three entries are given and two are kept: the one with a port but no ip is dropped.
    ASSERT_EQ(conf.getPublicServers().size(), 2u);
    // The first entry names no protocol, so this is the default.
    EXPECT_EQ(conf.getPublicServers()[0].protocol, "icmp");
    EXPECT_EQ(conf.getPublicServers()[1].ip, "10.0.0.1") << "public servers are not filtered";
    EXPECT_EQ(conf.getPublicServers()[1].port, 0) << "65537 is no port: not cut to 16 bits";
    EXPECT_TRUE(log.contains("delay_detection public_server 10.0.0.1 port 65537 is not a port, 0 kept")) << log.text();
    ASSERT_TRUE(conf.hasArea("hk"));
    EXPECT_EQ(conf.getArea("hk").detectionIps, (std::vector<std::string>{"1.1.1.1", "127.0.0.2"}));
    EXPECT_EQ(conf.getArea("hk").threshold, -2);
    EXPECT_FALSE(conf.hasArea("sg")) << "an empty list drops the area";
    // Unlike "sg" with its empty list, an area that has no "detection_ip" member at all is kept,
    // with no addresses.
    ASSERT_TRUE(conf.hasArea("jp"));
    EXPECT_TRUE(conf.getArea("jp").detectionIps.empty());
    // The two are hk and jp; the entry without a tag is not counted.
    EXPECT_EQ(conf.getAreaCount(), 2u);
}

TEST(DelayDetectionConfTest, ADetectionAddressThatIsNoAddressFailsTheStart)
{
    DelayDetectionConf conf;
    // A host name is not resolved here. The error leaves parse as an exception, so a caller that
    // looks only at the returned bool does not catch this case.
    EXPECT_THROW(conf.parse(R"({"delay_detection":{"area":[{"tag":"hk","detection_ip":["probe.example"]}]}})"),
                 boost::system::system_error);
}

class GameCustomConfTest : public ::testing::Test {
protected:
    // The configuration is a process-wide singleton: resetting it before and after each test keeps
    // settings from passing between tests.
    void SetUp() override { Singleton<ClientConfigure>::resetInstance(); }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }
};

TEST_F(GameCustomConfTest, AServerWithItsAreaServers)
{
    GameCustomConf conf;
    ASSERT_TRUE(conf.parse(R"({"gameId":7,"operations":[{"type":"delayDetection","value":{"server":{}}},)"
                           R"({"type":"other","value":{"areaServerAddress":[{"address":"1.2.3.4","area":"hk",)"
                           R"("port":7000},{"address":"5.6.7.8","area":"sg","port":-1},)"
                           R"({"address":"9.9.9.9","area":"jp","port":70000}]}}]})"));
    EXPECT_FALSE(conf.isMultiLink());
    EXPECT_EQ(conf.getServerAddress(), "");
    // The document names no server ports, so these are the defaults, in their fixed order.
    EXPECT_EQ(conf.getServerPorts(), (std::vector<uint16_t>{2080, 7025, 9999, 2099}));
    // Only hk's entry is left of three: sg's port -1 and jp's 70000 each drop their whole entry.
    ASSERT_EQ(conf.getAreaServerAddresses().size(), 1u) << "sections are read from every operation";
    EXPECT_EQ(conf.getAreaServerAddresses()[0].m_port, 7000) << "70000 is no port: skipped, not cut to 16 bits";
}

TEST_F(GameCustomConfTest, TheLinkWithTheLowestDelayNamesTheServer)
{
    GameCustomConf conf;
    ASSERT_TRUE(conf.parse(
        R"({"operations":[{"type":"delayDetection","value":{"multiLink":[)"
        R"({"server":"1.1.1.1","delay":30,"path":[{"ip":"1.1.1.1","tcp_port":[7000],"udp_port":[8000]}]},)"
        R"({"server":"2.2.2.2","delay":10,"path":[{"ip":"2.2.2.2","tcp_port":[7100,7101]},{"ip":"9.9.9.9"}]},)"
        R"({"server":"3.3.3.3","delay":10,"path":[]},{"server":"4.4.4.4","path":[]}],)"
        R"("multiAreaLinks":[{"area":"hk","multiLink":[{"server":"5.5.5.5","delay":5,"path":[]},)"
        R"({"server":"6.6.6.6","path":[]}]}]}}]})"));
    EXPECT_TRUE(conf.isMultiLink());
    EXPECT_EQ(conf.getServerAddress(), "2.2.2.2");
    // The TCP ports of the links in link order; the UDP port 8000 is not among them.
    EXPECT_EQ(conf.getServerPorts(), (std::vector<uint16_t>{7000, 7100, 7101}));
    // Links with an empty path or without a delay are still kept in the list.
    ASSERT_EQ(conf.getMultiLinks().size(), 4u);
    const LinkPath& second = conf.getMultiLinks()[1];
    EXPECT_EQ(second.node.ip(), "2.2.2.2");
    ASSERT_EQ(second.path.nodes_size(), 2);
    // Node ids count from 1, so the hop at position 1 has id 2.
    EXPECT_EQ(second.path.nodes(1).node_id(), 2u);
    // A hop with several TCP ports takes the first, 7100 out of 7100 and 7101.
    EXPECT_EQ(second.path.nodes(0).port(), 7100u);
    ASSERT_EQ(conf.getMultiAreaLinks().size(), 1u);
    EXPECT_EQ(conf.getMultiAreaLinks()[0].server, "6.6.6.6") << "in an area a link without a delay is taken";
}

TEST_F(GameCustomConfTest, DocumentsWithoutAUsableOperationAreRefused)
{
    // In turn: no text, a root that is no object, operations that are no array, a type in the
    // wrong letter case, a value that is no object, and a server that is no object.
    for (const char* text : {"", "[]", R"({"operations":{}})",
                             R"({"operations":[{"type":"DelayDetection",)"
                             R"("value":{"server":{}}}]})",
                             R"({"operations":[{"type":"delayDetection","value":[1]}]})",
                             R"({"operations":[{"type":"delayDetection","value":{"server":"x"}}]})"}) {
        GameCustomConf conf;
        EXPECT_FALSE(conf.parse(text)) << text;
    }
}

// The control ports an area's bypass session starts on: the first hop's TCP ports of every link
// that enters at the area's server (the lowest delay), in link order; a number past 65535 is none.
struct AreaPortsCase {
    const char* name;
    // Pasted into the document as it stands, so it has to be a complete JSON array, brackets
    // included.
    std::string links; // the area's "multiLink" array
    std::vector<uint16_t> ports;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class AreaServerPorts : public GameCustomConfTest, public ::testing::WithParamInterface<AreaPortsCase> {};

TEST_P(AreaServerPorts, FirstHopsOfTheLinksEnteringAtTheServer)
{
    GameCustomConf conf;
    // The empty top-level "multiLink" is enough for the operation to be accepted, which leaves the
    // area's links as the only source of ports.
    ASSERT_TRUE(conf.parse(R"({"operations":[{"type":"delayDetection","value":{"multiLink":[],)"
                           R"("multiAreaLinks":[{"area":"hk","multiLink":)" +
                           GetParam().links + "}]}}]}"));
    ASSERT_EQ(conf.getMultiAreaLinks().size(), 1u);
    EXPECT_EQ(conf.getMultiAreaLinks()[0].server, "5.5.5.5");
    EXPECT_EQ(areaServerPorts(conf.getMultiAreaLinks()[0]), GetParam().ports);
}

INSTANTIATE_TEST_SUITE_P(
    Links, AreaServerPorts,
    ::testing::Values(
        AreaPortsCase{"two_links_one_after_the_other",
                      R"([{"server":"5.5.5.5","delay":5,"path":[{"tcp_port":[7000,7001]},{"tcp_port":[7100]}]},)"
                      R"({"server":"6.6.6.6","delay":9,"path":[{"tcp_port":[9000]}]},)"
                      R"({"server":"5.5.5.5","delay":7,"path":[{"tcp_port":[7200]}]}])",
                      {7000, 7001, 7200}},
        AreaPortsCase{"entry_compared_exactly",
                      R"([{"server":"5.5.5.5","delay":5,"path":[{"tcp_port":[7000]}]},)"
                      R"({"server":"05.5.5.5","delay":9,"path":[{"tcp_port":[9100]}]}])",
                      {7000}},
        AreaPortsCase{"a_link_without_hops_adds_nothing",
                      R"([{"server":"5.5.5.5","delay":5,"path":[]},)"
                      R"({"server":"5.5.5.5","delay":6,"path":[{"tcp_port":[7300]}]}])",
                      {7300}},
        AreaPortsCase{"no_ports_at_all", R"([{"server":"5.5.5.5","delay":5,"path":[{"udp_port":[8000]}]}])", {}},
        AreaPortsCase{
            "past_16_bits", R"([{"server":"5.5.5.5","delay":5,"path":[{"tcp_port":[70000,65535]}]}])", {65535}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy
