/*
 * Runs the divert configuration check over a table of JSON fixtures and compares both the verdict
 * and the complete log with the expected ones. Each table row names a fixture file, and the
 * parameterized test reads that file, starts a log capture, then parses and checks the text. The
 * log is compared as one ordered list, so an extra, missing or reordered line fails a row even
 * when the verdict is right.
 */
#include "client/DivertConfigCheck.h"

#include <gtest/gtest.h>

#include "helper/client/ConfigFixtures.h"

namespace kvproxy {
namespace {

struct CheckCase {
    const char* fixture;
    bool accepted;
    std::vector<std::string> lines; // every line the check logs, in order
};

// Acceptance does not imply a silent check: legacy_valid passes and logs this info line, while
// versioned_valid passes and logs nothing.
const char* const kVersion = "info: config version:v1";
// Rows that expect this line expect it alone; every other rejected row ends with kFailed.
const char* const kNoDivert = "error: vpn divert config don't have divert object";
const char* const kFailed = "error: check divert config failed";

// Nested faults are listed from the inside out. For route_missing_cn2_download that means the
// missing array, then the route object, then kFailed. The texts must match exactly, including the
// double space in some of them.
const CheckCase kCases[] = {
    {"legacy_valid", true, {kVersion}},
    {"versioned_valid", true, {}},
    {"bom", true, {kVersion}},
    {"legacy_empty_arrays", true, {kVersion}},
    {"servers_empty", true, {}},
    {"conf_version_number", true, {}},
    {"two_divert", true, {kVersion}},
    {"empty_divert", false, {"error: divert config don't have dns object", kFailed}},
    {"divert_string", false, {kNoDivert}},
    {"root_array", false, {kNoDivert}},
    {"not_json", false, {kNoDivert}},
    // Both forms present: the versioned one is what the packet filter applies, so it is checked.
    {"both_forms_versioned_broken", false, {kVersion, "error: divert config don't have dns", kFailed}},
    {"both_forms_legacy_broken", true, {}},
    {"domain_name_string_with_api", true, {}},
    {"api_number", false, {"error: divert config don't have dns object", kFailed}},
    {"route_missing_cn2_download",
     false,
     {kVersion, "error: divert config don't have cn2_download array", "error: divert config check route object failed",
      kFailed}},
    {"route_block_string",
     false,
     {kVersion, "error: divert config don't have  block array", "error: divert config check route object failed",
      kFailed}},
    {"parse_element_not_object",
     false,
     {kVersion, "error: divert config don't have  local array",
      "error: divert config check domain name parse object failed", kFailed}},
    {"data_missing", false, {kVersion, "error: divert config don't have domain name data object", kFailed}},
    {"server_geosite_string", false, {"error: dns config domains or geosite are illegal", kFailed}},
    {"server_mouttag", false, {"error: dns config don't have out_tag", kFailed}},
    {"server_not_object", false, {"error: dns config don't have out_tag", kFailed}},
    {"server_no_domains", false, {"error: dns config don't have domains or geosite", kFailed}},
    {"dns_missing", false, {"error: divert config don't have dns", kFailed}},
    {"servers_object", false, {"error: dns config don't have servers object", kFailed}},
    {"dns_default_tag_missing", false, {"error: dns config don't have default_out_tag object", kFailed}},
    {"routing_missing", false, {"error: divert config don't have routing", kFailed}},
    // The routing rules belong inside "dns", where the packet filter applies them; beside it they
    // are applied by nobody and do not count.
    {"routing_beside_dns", false, {"error: divert config don't have routing", kFailed}},
    {"routing_tag_number", false, {"error: routing config don't have default_out_tag object", kFailed}},
    {"routing_rules_missing", false, {"error: routing config don't have rules object", kFailed}},
};

class DivertConfigCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DivertConfigCheckTest, AcceptsOrNamesTheFirstFault)
{
    const CheckCase& c = GetParam();
    const std::string text = kvtest::readFixture(std::string("divert/") + c.fixture + ".json");
    // Capturing starts after the fixture is read but before the document is built, so anything
    // logged while parsing counts towards the expected lines too.
    kvtest::LogCapture capture(FarloLog::Debug);
    EXPECT_EQ(checkDivertConfig(kvtest::configDocument(text)), c.accepted);
    EXPECT_EQ(kvtest::levelledLines(capture), c.lines);
}

// The fixture name becomes the test name suffix, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, DivertConfigCheckTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

} // namespace
} // namespace kvproxy
