/*
 * Checks how one HAProxy group is chosen from a configuration document, at two levels. The read
 * functions are given a document and return a value plus notes, which the table compares without
 * touching shared state. The parse functions store into the ClientConfigure singleton, so the last
 * test resets it on both sides and applies the exclusive switch before the group.
 */
#include "client/HaProxyReader.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"

namespace kvproxy {
namespace {

// One document with the expected outcome. An empty group means that nothing usable was found,
// which is different from a group with empty lists; the note lines are compared in order.
struct HaCase {
    const char* fixture;
    bool exclusive;
    std::optional<HaProxyConfig> group;
    std::vector<std::string> lines;
};

const char* const kFiveTuple = "info: Parameter standardization five_tuple_config";

const HaCase kCases[] = {
    {"ha_five_tuple_shared",
     false,
     HaProxyConfig{{"1.1.1.1"}, {2080}, "hap_a"},
     {kFiveTuple, "debug: hap node:1.1.1.1"}},
    {"ha_exclusive_missing_list", true, std::nullopt, {kFiveTuple, "debug: No exclusive hap node"}},
    {"ha_exclusive", true, HaProxyConfig{{"2.2.2.2"}, {}, "hap"}, {kFiveTuple, "debug: exclusive hap node:2.2.2.2"}},
    // "acclink" without "five_tuple_config": the older layout is used.
    // 70000 is refused with a warn line rather than cut to its low 16 bits (4464).
    {"ha_older_layout",
     false,
     HaProxyConfig{{"3.3.3.3"}, {80}, "hap"},
     {"debug: hap node:3.3.3.3", "warning: hapPort 70000 is not a port (above 65535), refused"}},
    {"ha_none", false, std::nullopt, {}},
};

class HaProxyReaderTest : public ::testing::TestWithParam<HaCase> {};

TEST_P(HaProxyReaderTest, ReadsOneGroup)
{
    const HaCase& c = GetParam();
    ConfigNotes notes;
    EXPECT_EQ(readHaProxy(kvtest::readerDocument(c.fixture), c.exclusive, notes), c.group);
    EXPECT_EQ(kvtest::noteLines(notes), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HaProxyReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(HaProxyReader, ExclusiveSwitchIsTheLiteralTrueOnly)
{
    // Both reads share these notes, so the single expected line also shows that the document with
    // a number adds none.
    ConfigNotes notes;
    EXPECT_TRUE(readExclusiveNode(kvtest::readerDocument("ha_exclusive"), notes));
    EXPECT_FALSE(readExclusiveNode(kvtest::readerDocument("exclusive_number"), notes));
    EXPECT_EQ(kvtest::noteLines(notes), (std::vector<std::string>{"debug: getExclusiveInfo:1"}));
}

TEST(HaProxyReader, GameRecordIsReplacedOnlyByAUsableGroup)
{
    Singleton<ClientConfigure>::resetInstance();
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->addGameConfig(5);
    // parseHaProxy takes no exclusive flag, so the switch has to be stored first. The group
    // expected below is the one the table gets for this file with exclusive set to true.
    parseExclusiveNode(kvtest::readerDocument("ha_exclusive"));
    parseHaProxy(kvtest::readerDocument("ha_exclusive"), 5);
    EXPECT_EQ(config->getGameConfig(5).m_haProxy, (std::vector<HaProxyConfig>{{{"2.2.2.2"}, {}, "hap"}}));
    parseHaProxy(kvtest::readerDocument("ha_exclusive_missing_list"), 5);
    // Still one entry: a document without a usable group neither clears the stored one nor appends
    // to it.
    EXPECT_EQ(config->getGameConfig(5).m_haProxy.size(), 1u);
    EXPECT_TRUE(config->m_haProxy.empty());
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
