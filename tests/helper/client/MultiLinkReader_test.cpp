/*
 * Runs multi-link fixtures through the reader and checks both ends of the path: parseMultiLink,
 * which puts the chosen server address, control ports and node list into the ClientConfigure
 * singleton, and readMultiLink, whose returned links and hops are inspected directly. Area links
 * and the network-link text have tests of their own. The singleton is shared by the whole process,
 * so the tests that go through it reset it before they start and again when they finish.
 */
#include "client/MultiLinkReader.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"

namespace kvproxy {
namespace {

struct LinkCase {
    const char* fixture;
    uint32_t mode;
    std::string serverAddress;          // after the reader, starting from "5.5.5.5"
    std::vector<uint16_t> controlPorts; // after the reader, starting from {1}
    // Compared with the size of m_serverNodes. Links can be stored while the address stays as it
    // was: ml_delay_types ends with 3 links and still 5.5.5.5.
    size_t links;
    // Expected log output in order, each entry as level, colon and text; an empty list requires
    // that nothing was captured.
    std::vector<std::string> lines;
};

const LinkCase kCases[] = {
    {"ml_missing", 0, "5.5.5.5", {2080, 7025, 9999, 2099}, 0, {}},
    {"ml_object", 2, "5.5.5.5", {7028, 9999, 2082}, 0, {}},
    {"ml_empty", 0, "5.5.5.5", {1}, 0, {}},
    {"ml_delays", 0, "2.2.2.2", {2000}, 3, {"debug: use low delay node:2.2.2.2"}},
    {"ml_delay_types", 0, "5.5.5.5", {1}, 3, {}},
    {"ml_big_delay", 0, "2.2.2.2", {1}, 2, {"debug: use low delay node:2.2.2.2"}},
    // 70000 is refused with a warn line rather than cut to its low 16 bits (4464).
    {"ml_ports", 0, "1.1.1.1", {80, 443}, 1, {"warning: tcp_port 70000 is not a port (above 65535), refused"}},
    {"ml_hops", 0, "5.5.5.5", {1}, 1, {}},
    {"ml_configured_address_ports", 0, "5.5.5.5", {6000}, 1, {}},
};

class MultiLinkReaderTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(MultiLinkReaderTest, ChoosesTheRelayAndItsPorts)
{
    const LinkCase& c = GetParam();
    Singleton<ClientConfigure>::resetInstance();
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->m_mode = c.mode;
    config->m_serverAddress = "5.5.5.5";
    config->m_controlPorts = {1};
    kvtest::LogCapture capture(FarloLog::Debug);
    parseMultiLink(kvtest::readFixture(std::string("sections/") + c.fixture + ".json"), 0);
    EXPECT_EQ(config->m_serverAddress, c.serverAddress);
    EXPECT_EQ(config->m_controlPorts, c.controlPorts);
    EXPECT_EQ(config->m_serverNodes.size(), c.links);
    EXPECT_EQ(kvtest::levelledLines(capture), c.lines);
    Singleton<ClientConfigure>::resetInstance();
}

// The fixture name becomes part of the test name, so it has to be unique within kCases and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, MultiLinkReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

// Copies the repeated field into a vector so that EXPECT_EQ can compare it with a literal list and
// print both sides on a mismatch.
std::vector<uint32_t> list(const google::protobuf::RepeatedField<uint32_t>& field)
{
    return std::vector<uint32_t>(field.begin(), field.end());
}

TEST(MultiLinkReader, NodeRecordsCarryHopNumbersAndPorts)
{
    rapidjson::Document document;
    parseConfigText(kvtest::readFixture("sections/ml_hops.json"), document);
    ConfigNotes notes;
    MultiLinkReading reading = readMultiLink(document, "5.5.5.5", notes);
    // A wrong count has to end the test here, because links[0] is read next.
    ASSERT_EQ(reading.links.size(), 1u);
    const LinkPath& link = reading.links[0];
    EXPECT_EQ(link.node.ip(), "1.1.1.1");
    EXPECT_EQ(link.node.node_id(), 1u);
    // The link's own node stays at port 0. The port appears on the hop instead, where it equals
    // the first TCP port: 100 out of {100, 200}.
    EXPECT_EQ(link.node.port(), 0u);
    ASSERT_EQ(link.path.nodes_size(), 2);
    // A hop without TCP ports keeps its number and UDP ports; the next hop carries the same number.
    const auto& first = link.path.nodes(0);
    EXPECT_EQ(first.node_id(), 1u);
    EXPECT_EQ(list(first.udp_ports()), std::vector<uint32_t>{7});
    EXPECT_EQ(first.ip(), "");
    const auto& second = link.path.nodes(1);
    EXPECT_EQ(second.node_id(), 1u);
    EXPECT_EQ(second.ip(), "9.9.9.9");
    EXPECT_EQ(second.port(), 100u);
    EXPECT_EQ(second.protocol(), ControlChannelProtocol::CCTP_TCP);
    EXPECT_EQ(list(second.tcp_ports()), (std::vector<uint32_t>{100, 200}));

    parseConfigText(kvtest::readFixture("sections/ml_ports.json"), document);
    // This assignment replaces the links that link, first and second refer to, so those references
    // must not be used from here on.
    reading = readMultiLink(document, "5.5.5.5", notes);
    const auto& hop = reading.links.at(0).path.nodes(1);
    // The refused 70000 leaves neither a zero nor a cut value behind; the valid ports around it
    // are kept.
    EXPECT_EQ(list(hop.tcp_ports()), (std::vector<uint32_t>{80, 443}));
    EXPECT_EQ(list(hop.udp_ports()), std::vector<uint32_t>{5000});
    EXPECT_EQ(hop.node_id(), 2u);
}

TEST(MultiLinkReader, AreasChooseTheirOwnServer)
{
    rapidjson::Document document;
    parseConfigText(kvtest::readFixture("sections/area_links.json"), document);
    ConfigNotes notes;
    const std::vector<AreaLinks> areas = readMultiAreaLinks(document, notes);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].area, "eu");
    EXPECT_EQ(areas[0].server, "3.3.3.3"); // a link without delay replaces the choice
    EXPECT_EQ(areas[0].links.size(), 3u);
    EXPECT_EQ(areas[1].area, "us");
    // An area without links is still listed, with an empty server, instead of being left out of
    // the result.
    EXPECT_EQ(areas[1].server, "");
    EXPECT_TRUE(areas[1].links.empty());
}

TEST(MultiLinkReader, NetworkLinkTextPacksTheRelayAddress)
{
    Singleton<ClientConfigure>::resetInstance();
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    parseMultiNetLink(kvtest::readFixture("sections/netlink_on.json"), 0);
    // The result is compared as text, so member order and spacing count as much as the values.
    EXPECT_EQ(config->m_multiNetLinkConfig,
              R"({"nodeAddress":"5.5.5.5","multiNetLink":{"enable":true,"networkSwitch":{"compareTimes":3}}})");
    // Runs on the same instance on purpose: the enabled settings from the first call must be
    // replaced by null, not merged with it.
    parseMultiNetLink(kvtest::readFixture("sections/netlink_absent.json"), 0);
    EXPECT_EQ(config->m_multiNetLinkConfig, R"({"nodeAddress":"5.5.5.5","multiNetLink":null})");
    // 50000 nested arrays would strain a parser that recurses once per level. The call has to
    // return and leave an empty address with a null multiNetLink, not the text of the previous
    // call.
    parseMultiNetLink(std::string(50000, '[') + std::string(50000, ']'), 0);
    EXPECT_EQ(config->m_multiNetLinkConfig, R"({"nodeAddress":"","multiNetLink":null})");
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
