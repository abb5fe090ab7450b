// The protocol filter from divert documents to decisions: which documents give a game its
// camouflage rulers (and which keep, replace or empty them), lookups per game and IP protocol,
// names and resolved addresses through the filter, and the BitTorrent settings the text read last
// decides.
#include <gtest/gtest.h>

#include "common/ip/IPv4Addr.h"
#include "helper/protocol/CamouflageConfig.h"
#include "helper/session/RecordingSession.h"
#include "protocol/ProtocolFilter.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

using kvproxy::DelayRange;
using kvproxy::ProtocolFilter;

constexpr uint32_t kGame = 7;
const uint32_t kAddress = *kvproxy::IPv4::readAddress("10.0.0.1");

ProtocolFilter& filter()
{
    return *kvproxy::Singleton<ProtocolFilter>::instance();
}

// The delay for 10.0.0.1 under the IP protocol; -1 when none.
int32_t delayFor(uint8_t protocol)
{
    int32_t delay = -1;
    // A failed getDelay still writes 0 to its output, so the return value decides between a delay
    // and none, and -1 cannot be mistaken for a real delay.
    return filter().getDelay(kGame, protocol, kAddress, delay) ? delay : -1;
}

// One list entry, spliced into the documents below. Its delay is a single number and not a range,
// so a lookup can be compared with exactly 80.
const std::string kRuler = R"({"rulerName":"delayCamouflage","rulers":[{"delay":"80","ip":["10.0.0.1"]}]})";

class ProtocolFilterTest : public ::testing::Test {
protected:
    // The filter is one instance for the whole process. Without clearing it on both sides, rulers
    // and BitTorrent settings would leak into the next test.
    void SetUp() override { filter().clear(); }
    void TearDown() override { filter().clear(); }
    void init(const std::string& text) { filter().initConfig(kGame, text, io); }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
};

struct DocumentCase {
    const char* name;
    std::string text;
    int32_t icmp;                // the delay under protocol 1, -1 for none
    int32_t tcp;                 // under protocol 6
    // Null means the log is not checked for that row, not that nothing may be logged.
    const char* error = nullptr; // a fragment of the error line the document must log
};

TEST_F(ProtocolFilterTest, DocumentsToRulers)
{
    // Several rows spoil just one thing around an otherwise working 80 ms ruler, such as the
    // upper-case member, the unknown ruler name or the missing last brace, so -1 there comes from
    // that one fault. In the row with two "icmp" members the later, empty one replaces the first;
    // they are not merged.
    const DocumentCase cases[] = {
        {"icmp list", R"({"divert":{"protocol":{"icmp":[)" + kRuler + "]}}}", 80, -1},
        {"tcp list", R"({"divert":{"protocol":{"tcp":[)" + kRuler + "]}}}", -1, 80},
        {"the later of two entries of one name",
         R"({"divert":{"protocol":{"icmp":[)" + kRuler + R"(],"icmp":[{"rulerName":"delayCamouflage","rulers":[]}]}}})",
         -1, -1},
        {"not JSON", R"({"divert":{"protocol":{"icmp":[)" + kRuler + "]}}", -1, -1, "no JSON document"},
        {"no divert", R"({"protocol":{"icmp":[)" + kRuler + "]}}", -1, -1},
        {"divert not an object", R"({"divert":[])", -1, -1},
        {"protocol not an object", R"({"divert":{"protocol":[)" + kRuler + "]}}", -1, -1, "is no object"},
        {"upper-case member", R"({"divert":{"protocol":{"ICMP":[)" + kRuler + "]}}}", -1, -1},
        {"list not an array", R"({"divert":{"protocol":{"icmp":)" + kRuler + "}}}", -1, -1},
        {"entry not an object", R"({"divert":{"protocol":{"icmp":["delayCamouflage"]}}})", -1, -1},
        {"rulerName not a string",
         R"({"divert":{"protocol":{"icmp":[{"rulerName":1,"rulers":[{"delay":"80","ip":["10.0.0.1"]}]}]}}})", -1, -1},
        {"rulers not an array",
         R"({"divert":{"protocol":{"icmp":[{"rulerName":"delayCamouflage","rulers":{"delay":"80"}}]}}})", -1, -1},
        {"unknown ruler",
         R"({"divert":{"protocol":{"icmp":[{"rulerName":"BT","rulers":[{"delay":"80","ip":["10.0.0.1"]}]}]}}})", -1,
         -1},
        {"bad delay",
         R"({"divert":{"protocol":{"icmp":[{"rulerName":"delayCamouflage","rulers":[{"delay":"x",)"
         R"("ip":["10.0.0.1"]}]}]}}})",
         -1, -1},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A document without a protocol section leaves existing rulers in place, so without this a
        // row could be judged on what an earlier row installed.
        filter().clear();
        LogCapture log;
        init(c.text);
        if (c.error != nullptr) {
            EXPECT_TRUE(log.contains(c.error)) << log.text();
        }
        EXPECT_EQ(delayFor(1), c.icmp);
        EXPECT_EQ(delayFor(6), c.tcp);
        EXPECT_EQ(delayFor(17), -1);
    }
}

TEST_F(ProtocolFilterTest, ATextWithoutProtocolKeepsTheRulersAndAnEmptySectionClearsThem)
{
    init(R"({"divert":{"protocol":{"icmp":[)" + kRuler + "]}}}");
    init(R"({"divert":{"dns":{}}})");
    init("not json");
    EXPECT_EQ(delayFor(1), 80);
    // Here the section is present, so it replaces the game's rulers, and it lists none.
    init(R"({"divert":{"protocol":{}}})");
    EXPECT_EQ(delayFor(1), -1);
}

TEST_F(ProtocolFilterTest, NoEventLoopMakesNoRuler)
{
    // The same document gives 80 when a loop is passed, so the null loop alone is what leaves the
    // game without a ruler.
    filter().initConfig(kGame, R"({"divert":{"protocol":{"icmp":[)" + kRuler + "]}}}", nullptr);
    EXPECT_EQ(delayFor(1), -1);
}

TEST_F(ProtocolFilterTest, GamesAreApartAndRemovedOneByOne)
{
    init(R"({"divert":{"protocol":{"icmp":[)" + kRuler + "]}}}");
    int32_t delay = -1;
    // Called directly because delayFor is bound to kGame and hides the output value. The delay
    // starts at -1, so the 0 checked next shows that a failed lookup writes it.
    EXPECT_FALSE(filter().getDelay(kGame + 1, 1, kAddress, delay));
    EXPECT_EQ(delay, 0); // set to 0 first
    filter().removeGame(kGame + 1);
    EXPECT_EQ(delayFor(1), 80);
    filter().removeGame(kGame);
    EXPECT_EQ(delayFor(1), -1);
}

TEST_F(ProtocolFilterTest, DomainsAndTheirResolvedAddressesGoThroughTheGamesRuler)
{
    installCamouflage(kGame, "50-60", {}, {"game.test"});
    const DelayRange range = filter().getDomainDelay(kGame, "eu.game.test");
    EXPECT_EQ(range, (DelayRange{50, 60}));
    EXPECT_EQ(filter().getDomainDelay(kGame + 1, "eu.game.test"), DelayRange{});
    EXPECT_EQ(filter().getDomainDelay(kGame, "other.test"), DelayRange{});
    filter().addDelayIp(kGame, kAddress, range);
    const int32_t delay = delayFor(1);
    // The lookup gives one value out of the range, so only its bounds, both inclusive, can be
    // checked. A missing delay would be -1 and fail the lower one.
    EXPECT_GE(delay, 50);
    EXPECT_LE(delay, 60);
    filter().addDelayIp(kGame + 1, kAddress, range); // a game without rulers: nothing happens
}

TEST_F(ProtocolFilterTest, WholePacketsReachTheRulersOfTheirProtocol)
{
    init(R"({"divert":{"protocol":{"icmp":[)" + kRuler + "]}}}");
    std::vector<uint8_t> packet(28, 0);
    packet[0] = 0x45;
    packet[3] = 28; // total length
    packet[9] = 1;
    packet[16] = 10;
    packet[19] = 1;
    packet[20] = 8;
    EXPECT_TRUE(filter().handlePacket(kGame, bufferOf(packet)));
    // Only the protocol byte changes. The destination still matches, but the game has no ruler
    // under TCP.
    packet[9] = 6;
    EXPECT_FALSE(filter().handlePacket(kGame, bufferOf(packet)));
    EXPECT_FALSE(filter().handlePacket(kGame + 1, bufferOf(packet)));
    // Five bytes end before the protocol and destination fields of the header that 0x45 announces.
    EXPECT_FALSE(filter().handlePacket(kGame, bufferOf(std::vector<uint8_t>(5, 0x45))));
}

// 0x13 "BitTorrent protocol": the start of a peer handshake.
kvproxy::BufferPtr handshake()
{
    // 0x13 is 19, the length of the name after it. The handshake is 1 + 19 + 8 reserved + 20 hash
    // + 20 peer id = 68 bytes, and the last 48 stay zero here.
    std::vector<uint8_t> bytes{0x13};
    const std::string name = "BitTorrent protocol";
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.resize(68, 0);
    return bufferOf(bytes);
}

struct BtCase {
    const char* name;
    const char* text;
    const char* match; // what matchProtocol gives for a handshake afterwards
    const char* tag;   // getOutTag("BT")
};

TEST_F(ProtocolFilterTest, BitTorrentSettingsFollowTheTextReadLast)
{
    // Each text is read after the ones before it.
    const BtCase steps[] = {
        {"no protocol section: defaults", "{}", "BT", "local"},
        {"out tag", R"({"divert":{"protocol":{"BT":{"outTag":"tunnel"}}}})", "BT", "tunnel"},
        {"a later text without out tag keeps it", R"({"divert":{}})", "BT", "tunnel"},
        {"enable as text keeps it", R"({"divert":{"protocol":{"BT":{"enable":"false"}}}})", "BT", "tunnel"},
        {"enable 0 keeps it", R"({"divert":{"protocol":{"BT":{"enable":0}}}})", "BT", "tunnel"},
        {"disabled", R"({"divert":{"protocol":{"BT":{"enable":false,"outTag":"block"}}}})", "", ""},
        {"back with the next text", "{}", "BT", "local"},
        {"empty out tag", R"({"divert":{"protocol":{"BT":{"outTag":""}}}})", "BT", ""},
    };
    // There is no clear between steps, because the carried-over state is what is tested: "tunnel"
    // from the second step must last through the fifth. Disabling drops the ruler together with
    // its tag, so the "{}" after it starts again from "local". Reordering the steps changes what
    // they expect.
    for (const BtCase& step : steps) {
        SCOPED_TRACE(step.name);
        init(step.text);
        EXPECT_EQ(filter().matchProtocol(handshake(), 6), step.match);
        EXPECT_EQ(filter().getOutTag("BT"), step.tag);
    }
    // The last step left the ruler enabled, so the empty results come from the input: no payload,
    // then UDP instead of TCP.
    EXPECT_EQ(filter().matchProtocol(bufferOf({}), 6), "");
    EXPECT_EQ(filter().matchProtocol(handshake(), 17), "");
    // An unknown name gives the same empty text as a disabled ruler or an empty out tag, so the
    // tag alone cannot tell these apart.
    EXPECT_EQ(filter().getOutTag("never"), "");
    filter().clear();
    EXPECT_EQ(filter().matchProtocol(handshake(), 6), "");
}

} // namespace
} // namespace kvtest
