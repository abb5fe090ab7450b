/*
 * Builds lists of connect options and compares their bytes with the expected wire form. Options
 * are appended one after another, each as a type byte, a length byte and that many value bytes, so
 * the order of the calls is the order on the wire. Some calls depend on what the list already
 * holds: one option suppresses later ones, and setting the destination edits an existing entry in
 * place.
 */
#include "common/OptionInfo.h"

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace kvproxy {
namespace {

std::string hex(const OptionInfo& options)
{
    std::string out;
    // Room for a space, two hex digits and the terminating NUL; the first byte is printed without
    // the space.
    char byte[4];
    for (size_t i = 0; i < options.size(); ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", options.data()[i]);
        out += byte;
    }
    return out;
}

struct ListCase {
    std::string name;
    // Fills an empty list; a function rather than data, since the order of the calls is part of
    // what a row tests.
    std::function<void(OptionInfo&)> build;
    std::string expected;
};

class OptionInfoTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(OptionInfoTest, WireBytes)
{
    OptionInfo options;
    GetParam().build(options);
    EXPECT_EQ(hex(options), GetParam().expected);
}

// Type 02 and length 10 hex, so 16 value bytes follow. In them 1F 90 is port 8080, high byte
// first, and 0A 00 00 01 is 10.0.0.1.
const std::string kDest1 = "02 10 00 02 1F 90 0A 00 00 01 00 00 00 00 00 00 00 00";

INSTANTIATE_TEST_SUITE_P(
    Rows, OptionInfoTest,
    ::testing::Values(ListCase{"Destination", [](auto& o) { o.addDestinationAddress("10.0.0.1", 8080); }, kDest1},
                      ListCase{"SecondAddress", [](auto& o) { o.addSecondAddress("192.168.1.2", 53); },
                               "03 10 00 02 00 35 C0 A8 01 02 00 00 00 00 00 00 00 00"},
                      ListCase{"NotAnAddress", [](auto& o) { o.addDestinationAddress("example.org", 1); },
                               "02 10 00 02 00 01 FF FF FF FF 00 00 00 00 00 00 00 00"},
                      ListCase{"Option7", [](auto& o) { o.addOption7(443); }, "07 02 01 BB"},
                      ListCase{"Option8",
                               [](auto& o) {
                                   // Eight different bytes make the order visible: this value goes
                                   // out low byte first, unlike the ports, where 443 is 01 BB.
                                   const uint64_t v = 0x0102030405060708ull;
                                   o.addOption8(v);
                               },
                               "08 08 08 07 06 05 04 03 02 01"},
                      ListCase{"OutboundTag", [](auto& o) { o.addOutboundTag("local"); }, "0A 05 6C 6F 63 61 6C"},
                      ListCase{"EmptyTag", [](auto& o) { o.addOutboundTag(""); }, ""},
                      ListCase{"Switches",
                               [](auto& o) {
                                   // A zero is still written, as 0B 01 00; it does not mean that
                                   // the option is left out.
                                   o.addOption11(0);
                                   o.addOption14(7);
                                   o.addOption15();
                                   o.addOption16();
                               },
                               "0B 01 00 0E 01 07 0F 01 01 10 01 01"},
                      ListCase{"ProbeMarkSuppresses7And11",
                               [](auto& o) {
                                   // Comes first on purpose: once option 12 is in the list, the
                                   // later calls for 7 and 11 add nothing, while 14, 15 and 16 are
                                   // appended as usual.
                                   o.addOption12();
                                   o.addOption7(443);
                                   o.addOption11(1);
                                   o.addOption14(1);
                                   o.addOption15();
                                   o.addOption16();
                               },
                               "0C 01 01 0E 01 01 0F 01 01 10 01 01"},
                      ListCase{"SameTypeTwice",
                               [](auto& o) {
                                   // Appending does not look for an earlier entry of the same
                                   // type, so both stay in the list.
                                   o.addOption15();
                                   o.addOption15();
                               },
                               "0F 01 01 0F 01 01"},
                      ListCase{"SetWithoutDestination",
                               [](auto& o) {
                                   // Setting a destination only rewrites an existing one. With
                                   // none in the list the call adds nothing, and option 7 is left
                                   // as it was.
                                   o.addOption7(1);
                                   o.setDestinationAddress("127.0.0.1", 53);
                               },
                               "07 02 00 01"},
                      ListCase{"SetRewritesOnlyTheFirst",
                               [](auto& o) {
                                   o.addOption7(1);
                                   o.addDestinationAddress("10.0.0.1", 8080);
                                   o.addDestinationAddress("10.0.0.1", 8080);
                                   // Port and address of the first destination become 00 35 and 7F
                                   // 00 00 01. Its length is unchanged, so the second one after it
                                   // keeps its place and its old value.
                                   o.setDestinationAddress("127.0.0.1", 53);
                               },
                               "07 02 00 01 02 10 00 02 00 35 7F 00 00 01 00 00 00 00 00 00 00 00 " + kDest1}),
    [](const auto& info) { return info.param.name; });

// The walk covers lists of any length: a destination behind 300 bytes of tags is still found
// (a one-byte running count would have lost its place).
TEST(OptionInfoLongListTest, SetFindsDestinationPastByte256)
{
    OptionInfo options;
    // With its type and length bytes each tag takes 150 bytes, so two of them put the destination
    // at offset 300.
    const std::string tag(148, 't');
    ASSERT_TRUE(options.addOutboundTag(tag));
    ASSERT_TRUE(options.addOutboundTag(tag));
    options.addDestinationAddress("10.0.0.1", 8080);
    ASSERT_EQ(options.size(), 300u + 18u);
    options.setDestinationAddress("127.0.0.1", 53);
    // Skips the type and length bytes. Within the value, bytes 2 and 3 are the port (53 is 00 35)
    // and bytes 4 to 7 the address.
    const uint8_t* value = options.data() + 300 + 2;
    EXPECT_EQ(value[2], 0x00);
    EXPECT_EQ(value[3], 0x35);
    EXPECT_EQ(value[4], 127);
    EXPECT_EQ(value[7], 1);
}

TEST(OptionInfoLongListTest, TagThatDoesNotFitTheLengthByteIsRefusedWithAWarning)
{
    kvtest::LogCapture log;
    OptionInfo options;
    // 255 is the largest length one byte can hold. At 256 it would wrap to 0, and a reader would
    // take the tag's text for further options.
    EXPECT_TRUE(options.addOutboundTag(std::string(255, 'a')));
    // Taken after the accepted tag, to show that a refused one leaves no partial entry behind.
    const size_t before = options.size();
    EXPECT_FALSE(options.addOutboundTag(std::string(256, 'b')));
    EXPECT_EQ(options.size(), before);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"outbound tag of 256 bytes does not fit a connect option, not sent"});
    EXPECT_NE(log.text().find("[warning] "), std::string::npos);
}

} // namespace
} // namespace kvproxy
