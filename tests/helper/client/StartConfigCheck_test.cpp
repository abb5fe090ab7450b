/*
 * Runs the start configuration check over fixture documents and pins both its verdict and the
 * complete list of lines it logs. Each table row names a fixture; the parameterised test reads
 * that document, captures the log around one call and compares the two results, so an extra line
 * fails a case just as a missing one does. A second test calls the protocol name lookup directly
 * and reads its complaints from a note collector instead of the log.
 */
#include "client/StartConfigCheck.h"

#include <gtest/gtest.h>

#include "helper/client/ConfigFixtures.h"

namespace kvproxy {
namespace {

// The verdict and the lines are independent: check_multilink_proc_caps is accepted although an
// error line is logged, and check_rpc_valid is accepted with no line at all.
struct CheckCase {
    const char* fixture;
    bool accepted;
    std::vector<std::string> lines; // every line the check logs, in order
};

// Shows how far the check got. A document without a server or game id is refused before this line
// is reached, while the tun address and name errors come after it. An rpc value that is an array
// counts as no rpc object and gives the same line.
const char* const kNoRpc = "debug: proxy client start config don't have rpc object";

// Two kinds of refusal show in the expected lines. A missing game id ends the check, so its error
// is the last line. A multiNetLink fault refuses the document but lets the check go on, so
// check_multinetlink_disabled_no_gameid lists both errors and the other multiNetLink refusals
// still end with the rpc line.
const CheckCase kCases[] = {
    {"check_minimal", true, {kNoRpc}},
    {"check_bom", true, {kNoRpc}},
    {"check_partial_bom", true, {kNoRpc}},
    {"check_not_json", false, {"error: vpn config don't have server"}},
    {"check_empty", false, {"error: vpn config don't have server"}},
    {"check_root_array", false, {"error: vpn config don't have server"}},
    {"check_server_port_string", false, {"error: config server object does not have legal port"}},
    {"check_server_port_negative", true, {kNoRpc}},
    {"check_multilink_no_server",
     false,
     {"error: multi link info don't have server", "error: config multi link is wrong"}},
    {"check_multilink_proc_caps", true, {"error: unkonw protocol type:TCP", kNoRpc}},
    {"check_multilink_object", true, {kNoRpc}},
    {"check_multilink_hop_no_ports",
     false,
     {"error: multi link info don't have path tcp_port", "error: config multi link is wrong"}},
    {"check_game_id_float", false, {"error: vpn config don't have gameid"}},
    {"check_no_gameinfo", false, {"error: vpn config don't have gameid"}},
    {"check_product_type_empty", false, {"error: product line object don't have legal type"}},
    {"check_product_version_empty", false, {"error: product line object don't have legal version"}},
    {"check_product_line_string", false, {"error: proxy config don't have product line object"}},
    // Both are read as a number and a string: a value of another class is refused.
    {"check_serverid_null", false, {"error: vpn config don't have server id object"}},
    {"check_zone_flag_number", false, {"error: vpn config don't have selecte zone flag object"}},
    {"check_client_string", false, {"error: json handle don't have client object"}},
    {"check_mode_missing", false, {"error: vpn config don't have mode"}},
    {"check_multitunnel_no_multinetlink", false, {"error: json handle don't have multiNetLink object", kNoRpc}},
    {"check_multitunnel_string_true", true, {kNoRpc}},
    {"check_multinetlink_valid", true, {kNoRpc}},
    {"check_multinetlink_disabled", false, {"error: multiNetLinkEnable is false", kNoRpc}},
    {"check_multinetlink_node_port_missing", false, {"error: nodeCheckPoint object does not have port", kNoRpc}},
    {"check_multinetlink_switch_off", false, {"error: networkSwitchEnable is false", kNoRpc}},
    {"check_multinetlink_disabled_no_gameid",
     false,
     {"error: multiNetLinkEnable is false", "error: vpn config don't have gameid"}},
    {"check_rpc_valid", true, {}},
    // A port above 65535 is refused rather than cut to 16 bits.
    {"check_rpc_port_70000",
     false,
     {"error: proxy client start config don't have rpc port uint16",
      "error: vpn config don't have socket proxy config"}},
    {"check_rpc_port_string",
     false,
     {"error: proxy client start config don't have rpc port uint16",
      "error: vpn config don't have socket proxy config"}},
    {"check_rpc_array", true, {kNoRpc}},
    // A tun address text that is no IPv4 address is an error, never 255.255.255.255.
    {"check_tun_ip_bad", false, {kNoRpc, "error: config client tunIp is not a legal IPv4 address"}},
    {"check_tun_mask_short_form", false, {kNoRpc, "error: config client tunMask is not a legal IPv4 address"}},
    {"check_tun_ip_number", true, {kNoRpc}},
    // The name goes into the device's options: a name that carries more refuses the document.
    {"check_tun_name_options", false, {kNoRpc, "error: config client tunName is not a legal interface name"}},
    {"check_tun_name_valid", true, {kNoRpc}},
};

class StartConfigCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(StartConfigCheckTest, AcceptsOrNamesTheFaults)
{
    const CheckCase& c = GetParam();
    const std::string text = kvtest::readFixture(std::string("start/") + c.fixture + ".json");
    // Opened after the fixture is read and before the check runs, so that only the check's lines
    // are compared. Debug is needed because the rpc line is itself a debug line.
    kvtest::LogCapture capture(FarloLog::Debug);
    EXPECT_EQ(checkStartConfig(text), c.accepted);
    EXPECT_EQ(kvtest::levelledLines(capture), c.lines);
}

// The fixture name becomes the test name, so it must be unique in the table and hold only letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Fixtures, StartConfigCheckTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(StartConfigCheck, ProtocolNames)
{
    // Shared by all the calls below, so the four known names must leave it empty before the
    // unknown one adds its single note.
    ConfigNotes notes;
    EXPECT_EQ(protocolTypeFromName("tcp", notes), 1);
    EXPECT_EQ(protocolTypeFromName("tls", notes), 2);
    EXPECT_EQ(protocolTypeFromName("udp", notes), 3);
    EXPECT_EQ(protocolTypeFromName("quic", notes), 4);
    EXPECT_TRUE(notes.lines().empty());
    // Matching is case sensitive: "Tcp" is unknown, gives 0 and leaves a note that quotes the name
    // as it was written.
    EXPECT_EQ(protocolTypeFromName("Tcp", notes), 0);
    ASSERT_EQ(notes.lines().size(), 1u);
    EXPECT_EQ(notes.lines()[0].text, "unkonw protocol type:Tcp");
}

} // namespace
} // namespace kvproxy
