/*
 * Checks the helper's rules for reading the machine's network and its own command line. The
 * network type comes from the primary interface and a list of service entries, and one table
 * drives both the helper's function and the platform's, so that the two cannot drift apart
 * unnoticed. The address lookup, the DNS reader and the argument parser are checked separately,
 * each also with input that is missing.
 */
#include "shell/ObjTools.h"

#include <gtest/gtest.h>

#include "platform/netif/SystemNetwork.h"
#include "shell/ShellSettings.h"

namespace kvshell {
namespace {

struct NetTypeCase {
    const char* name;
    std::string primary;
    std::vector<ServiceOrderEntry> entries;
    int type;
};

class NetType : public ::testing::TestWithParam<NetTypeCase> {};

// One table for the helper's entry and the platform rule the app reads its network type from.
TEST_P(NetType, RuleOnTheKeptEntry)
{
    EXPECT_EQ(ObjTools::netTypeFor(GetParam().primary, GetParam().entries), GetParam().type);
    std::vector<platform::NetworkInterfaceInfo> interfaces;
    for (const ServiceOrderEntry& entry : GetParam().entries) {
        // The same three fields in the platform's own type, so both functions judge the same
        // entries.
        interfaces.push_back(platform::NetworkInterfaceInfo{entry.name, entry.ninterface, entry.bsd});
    }
    EXPECT_EQ(platform::netTypeOf(GetParam().primary, interfaces), GetParam().type);
}

// The expected type is 1 for wired, 2 for Wi-Fi and 0 for neither. In lastMatchWins en0 is listed
// as Wi-Fi and then as Ethernet, and the later entry decides: 1. usbLanByName has the kind Other
// and still gives 1, through its name. An Ethernet entry for another interface does not count, so
// pppIsNotWired stays 0.
INSTANTIATE_TEST_SUITE_P(
    Entries, NetType,
    ::testing::Values(
        NetTypeCase{"wired", "eth0", {{"Ethernet", "Ethernet", "eth0"}}, 1},
        NetTypeCase{"wifi", "wlan0", {{"Ethernet", "Ethernet", "eth0"}, {"Wi-Fi", "IEEE80211", "wlan0"}}, 2},
        NetTypeCase{"usbLanByName", "en5", {{"USB 10/100 LAN", "Other", "en5"}}, 1},
        NetTypeCase{"lastMatchWins", "en0", {{"Wi-Fi", "IEEE80211", "en0"}, {"x", "Ethernet", "en0"}}, 1},
        NetTypeCase{"unknownKind", "wwan0", {{"wwan0", "WWAN", "wwan0"}}, 0},
        NetTypeCase{"pppIsNotWired", "ppp0", {{"Ethernet", "Ethernet", "eth0"}, {"ppp0", "Other", "ppp0"}}, 0},
        NetTypeCase{"tunnelIsNotWired", "tun0", {{"tun0", "Other", "tun0"}}, 0},
        NetTypeCase{"noPrimary", "", {{"Ethernet", "Ethernet", ""}}, 0},
        NetTypeCase{"noMatch", "eth1", {{"Ethernet", "Ethernet", "eth0"}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjTools, PrimaryAddressOrTheFallback)
{
    const std::map<std::string, std::string> addresses = {
        {"eth0/ipv4", "192.168.1.20"}, {"eth1/ipv6", "fe80::1"}, {"en0/ipv4", "10.0.0.9"}};
    EXPECT_EQ(ObjTools::ipv4Of("eth0", addresses), "192.168.1.20");
    EXPECT_EQ(ObjTools::ipv4Of("eth1", addresses), "0.0.0.0") << "IPv6 only";
    EXPECT_EQ(ObjTools::ipv4Of("", addresses), "10.0.0.9") << "no primary: en0";
    EXPECT_EQ(ObjTools::ipv4Of("eth0", std::nullopt), "0.0.0.0");
}

TEST(SystemNetwork, DnsServersOfAMissingFileAreNone)
{
    EXPECT_TRUE(platform::readDnsServers("/nonexistent/resolv.conf").empty());
}

TEST(ShellSettings, CommandLine)
{
    std::string error;
    auto settings = parseShellArguments({"--foreground", "--socket", "/tmp/h.sock", "--socket-mode", "0666", "--group",
                                         "adm", "--message-folder", "/tmp/m", "--management-socket", "",
                                         "--resolv-conf", "/tmp/r.conf", "--state-directory", "/tmp/s"},
                                        error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->channel.socketPath, "/tmp/h.sock");
    // The mode is read as octal, so 0666 means read and write for everyone; 999 below is refused
    // because 9 is not an octal digit.
    EXPECT_EQ(settings->channel.socketMode, 0666u);
    EXPECT_EQ(settings->channel.groupName, "adm");
    // The one --group option serves both the socket and the message folder.
    EXPECT_EQ(settings->messages.groupName, "adm");
    EXPECT_EQ(settings->messages.path, "/tmp/m");
    EXPECT_EQ(settings->managementSocketPath, "");
    EXPECT_EQ(settings->systemStore.resolvConfPath, "/tmp/r.conf");
    EXPECT_EQ(settings->systemStore.stateDirectory, "/tmp/s");
    EXPECT_FALSE(parseShellArguments({"--socket-mode", "999"}, error));
    // An option without its value is refused, and so is an unknown option that has one.
    EXPECT_FALSE(parseShellArguments({"--socket"}, error));
    EXPECT_FALSE(parseShellArguments({"--bogus", "x"}, error));
    // Defaults are the installed system's.
    settings = parseShellArguments({}, error);
    EXPECT_EQ(settings->channel.socketPath, "/run/com.palvik.Quillmoor.helper.sock");
    EXPECT_EQ(settings->messages.path, "/var/lib/group.Z4TQ81MXRP.com.ostrand.Quillmoor/kProxyConfigHelperMessage");
    EXPECT_EQ(settings->systemStore.resolvConfPath, "/etc/resolv.conf");
    EXPECT_EQ(settings->systemStore.stateDirectory, "/var/lib/com.palvik.Quillmoor.helper/store");
}

} // namespace
} // namespace kvshell
