/*
 * Runs the two divert configuration checks, one for the access link and one for the local section,
 * over a table of JSON fixtures. For each row the fixture text is read, turned into a document and
 * handed to the check the row selects while the log is captured. The test then compares the
 * verdict and the complete list of logged lines, so an extra line fails a row just as a missing
 * one does.
 */
#include "client/AcclinkConfigCheck.h"

#include <gtest/gtest.h>

#include "helper/client/ConfigFixtures.h"

namespace kvproxy {
namespace {

enum class Section { AccessLink, Local };

// A refused row expects exactly one error line and an accepted row none, so a check that went on
// to report a second fault would fail its row.
struct CheckCase {
    // File name under sections/ without .json; it also becomes part of the test name, so it may
    // hold only letters, digits and underscores.
    const char* fixture;
    Section section;
    bool accepted;
    std::vector<std::string> lines;
};

const CheckCase kCases[] = {
    {"link_legacy_valid", Section::AccessLink, true, {}},
    {"link_current_valid", Section::AccessLink, true, {}},
    // With "acclink" the legacy section is not looked at.
    {"link_current_with_broken_cn2", Section::AccessLink, true, {}},
    {"link_acclink_no_cn2_config", Section::AccessLink, false, {"error: no cn2_config found"}},
    {"link_cn2_config_array", Section::AccessLink, false, {"error: cn2_config is invalid"}},
    {"link_acclink_string", Section::AccessLink, false, {"error: acclink is invalid"}},
    {"link_load_ip_missing", Section::AccessLink, false, {"error: cn2_load_ip is invalid of cn2_config"}},
    {"link_down_ip_string", Section::AccessLink, false, {"error: cn2_down_ip is invalid of cn2_config"}},
    {"link_no_cn2", Section::AccessLink, false, {"error: divert config not have the cn2 object"}},
    {"link_cn2_handle", Section::AccessLink, true, {}},
    {"link_cn2_handle_text", Section::AccessLink, false, {"error: cn2 config handle is invalied"}},
    {"link_cn2_no_server", Section::AccessLink, false, {"error: divert config not have the cn2 server object"}},
    {"link_cn2_no_username", Section::AccessLink, false, {"error: cn2 config username is invalied"}},
    {"link_cn2_server_addr_number", Section::AccessLink, false, {"error: cn2 config server_addr is invalied"}},
    {"link_cn2_download_missing", Section::AccessLink, false, {"error: cn2 config download_server_addr is invalied"}},
    {"link_cn2_portlist_object", Section::AccessLink, false, {"error: cn2 config portList is invalied"}},
    {"link_legacy_valid", Section::Local, true, {}},
    {"local_handle", Section::Local, true, {}},
    {"local_handle_text", Section::Local, false, {"error: local divert config handle is invalied"}},
    {"local_handle_negative", Section::Local, false, {"error: local divert config handle is invalied"}},
    {"local_missing", Section::Local, false, {"error: divert config not have the local object"}},
    {"local_no_server", Section::Local, false, {"error: divert config not have the local  server object"}},
    {"local_no_mark", Section::Local, false, {"error: local divert config mark is invalied"}},
    {"local_mark_fraction", Section::Local, false, {"error: local divert config mark is invalied"}},
    {"local_address_null", Section::Local, false, {"error: local divert config is localaddress invalied"}},
    {"local_dns_string", Section::Local, false, {"error: local divert config localdnsserver is invalied"}},
};

class AcclinkConfigCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AcclinkConfigCheckTest, AcceptsOrNamesTheFirstFault)
{
    const CheckCase& c = GetParam();
    // A missing file fails the test inside readFixture but does not end it; the check then runs on
    // empty text.
    const std::string text = kvtest::readFixture(std::string("sections/") + c.fixture + ".json");
    // Has to exist before the check runs, or the lines compared below would be missed.
    kvtest::LogCapture capture(FarloLog::Debug);
    const bool accepted = c.section == Section::AccessLink ? checkAcclinkConfig(kvtest::configDocument(text))
                                                           : checkLocalDivertConfig(kvtest::configDocument(text));
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(kvtest::levelledLines(capture), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AcclinkConfigCheckTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    // The prefix keeps test names unique, as GoogleTest demands: link_legacy_valid serves both
    // sections and becomes link_link_legacy_valid and local_link_legacy_valid.
    return std::string(info.param.section == Section::Local ? "local_" : "link_") + info.param.fixture;
});

} // namespace
} // namespace kvproxy
