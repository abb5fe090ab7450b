/*
 * Checks how the server addresses and the address lists are read from a configuration document,
 * and how they reach the shared ClientConfigure. The table-driven test calls the reader directly
 * and compares its returned result and its notes, in order, with the row. The last test goes
 * through parseCn2Addresses instead and looks at what it leaves in the singleton, which is why it
 * alone resets that state before and after.
 */
#include "client/Cn2AddressReader.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"

namespace kvproxy {
namespace {

using Set = std::optional<std::set<std::string>>;

// In the three sets std::nullopt and an empty set differ: nullopt goes with an "is invalied" line
// for that list, an empty set with a line giving size 0.
struct Cn2Case {
    const char* fixture;
    std::string server;
    std::string download;
    // May hold an empty string: the first row keeps "" and counts it in its size of 2, yet the
    // server chosen is 1.2.3.4.
    Set cn2;
    Set cn2Download;
    Set bgp;
    std::vector<std::string> lines;
};

// Shared by the rows whose bgp is std::nullopt. It is a warning, while the same finding for the
// two cn2 lists is a debug line.
const char* const kNoBgp = "warning: cn2 config bgpAddrs is invalied";

const Cn2Case kCases[] = {
    {"cn2_current_first_nonempty",
     "1.2.3.4",
     "2.2.2.2",
     std::set<std::string>{"", "1.2.3.4"},
     std::set<std::string>{"2.2.2.2"},
     std::nullopt,
     {"debug: get cn2 addrs info, addrs size: 2", "debug: get cn2 download addrs info, addrs size:1", kNoBgp,
      "debug: Parameter standardization serverIP: 1.2.3.4",
      "debug: Parameter standardization downloadServerIP: 2.2.2.2"}},
    {"cn2_current_check_off",
     "",
     "",
     std::set<std::string>{"1.2.3.4"},
     std::set<std::string>{"2.2.2.2"},
     std::set<std::string>{},
     {"info: cn2Check is 0, do not start cn2 divert", "info: cn2DnCheck is 0, do not start cn2 down load divert",
      "debug: get cn2 addrs info, addrs size: 1", "debug: get cn2 download addrs info, addrs size:1",
      "debug: get bgp addrs info, addrs size:0",
      "debug: Parameter standardization serverIP: ", "debug: Parameter standardization downloadServerIP: "}},
    // Switches of another class than a signed number leave the line on.
    {"cn2_current_check_false",
     "1.2.3.4",
     "",
     std::set<std::string>{"1.2.3.4"},
     std::set<std::string>{},
     std::set<std::string>{},
     {"debug: get cn2 addrs info, addrs size: 1", "debug: get cn2 download addrs info, addrs size:0",
      "debug: get bgp addrs info, addrs size:0", "debug: Parameter standardization serverIP: 1.2.3.4",
      "debug: Parameter standardization downloadServerIP: "}},
    {"cn2_current_bgp_fallback",
     "5.6.7.8",
     "",
     std::set<std::string>{},
     std::set<std::string>{},
     std::set<std::string>{"5.6.7.8"},
     {"debug: get cn2 addrs info, addrs size: 0", "debug: get cn2 download addrs info, addrs size:0",
      "debug: get bgp addrs info, addrs size:1", "debug: Parameter standardization serverIP: 5.6.7.8",
      "debug: Parameter standardization downloadServerIP: "}},
    // Non-string list entries are no addresses and are left out.
    {"cn2_legacy_explicit_wins",
     "9.9.9.9",
     "3.3.3.3",
     std::set<std::string>{"1.1.1.1"},
     std::set<std::string>{"3.3.3.3"},
     std::set<std::string>{},
     {"debug: get cn2 addrs info, addrs size: 1", "debug: get cn2 download addrs info, addrs size:1",
      "debug: get bgp addrs info, addrs size:0", "debug: Parameter standardization serverIP: 9.9.9.9",
      "debug: Parameter standardization downloadServerIP: 3.3.3.3"}},
    {"cn2_legacy_app_default",
     "",
     "",
     std::set<std::string>{},
     std::set<std::string>{},
     std::nullopt,
     {"info: cn2Check is 0, do not start cn2 divert", "info: cn2DnCheck is 0, do not start cn2 down load divert",
      "debug: get cn2 addrs info, addrs size: 0", "debug: get cn2 download addrs info, addrs size:0", kNoBgp,
      "debug: Parameter standardization serverIP: ", "debug: Parameter standardization downloadServerIP: "}},
    {"cn2_legacy_handle_only",
     "",
     "",
     std::nullopt,
     std::nullopt,
     std::nullopt,
     {"debug: cn2 config cn2Addrs is invalied", "debug: cn2 config cn2DownloadAddrs is invalied", kNoBgp,
      "debug: Parameter standardization serverIP: ", "debug: Parameter standardization downloadServerIP: "}},
};

class Cn2AddressReaderTest : public ::testing::TestWithParam<Cn2Case> {};

TEST_P(Cn2AddressReaderTest, ReadsAddressesAndLists)
{
    const Cn2Case& c = GetParam();
    ConfigNotes notes;
    const Cn2Addresses result = readCn2Addresses(kvtest::readerDocument(c.fixture), notes);
    EXPECT_EQ(result.serverAddr, c.server);
    EXPECT_EQ(result.downloadServerAddr, c.download);
    EXPECT_EQ(result.cn2Addrs, c.cn2);
    EXPECT_EQ(result.cn2DownloadAddrs, c.cn2Download);
    EXPECT_EQ(result.bgpAddrs, c.bgp);
    // Order counts too: the switch lines come first, then the cn2, download and bgp lists, then
    // the two chosen servers.
    EXPECT_EQ(kvtest::noteLines(notes), c.lines);
}

// The fixture name alone is the test name, so a fixture can stand in the table only once.
INSTANTIATE_TEST_SUITE_P(Fixtures, Cn2AddressReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(Cn2AddressReader, MissingListKeepsTheRecordsSetAndServersAreAlwaysStored)
{
    // The singleton outlives a test, so values left by an earlier one must not mix with those set
    // here.
    Singleton<ClientConfigure>::resetInstance();
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->m_bgpAddrs = {"4.4.4.4"};
    config->m_cn2ServerAddr = "old";
    parseCn2Addresses(kvtest::readerDocument("cn2_legacy_app_default"));
    // The fixture has no usable bgp list, so the set stored beforehand stays.
    EXPECT_EQ(config->m_bgpAddrs, (std::set<std::string>{"4.4.4.4"}));
    // A server has no such "missing" state: the empty result overwrites "old".
    EXPECT_EQ(config->m_cn2ServerAddr, "");
    // Reached even after a mismatch, because EXPECT, unlike ASSERT, does not leave the test.
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
