// The HTTP-service header read from captured bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpServiceHeader.h"
#include "support/HexBytes.h"

namespace kvproxy {
namespace {

// The fields add up to 32 + 4 + 14 + 2 = 52 bytes, so the address starts at offset 32 and the port
// at offset 50.
TEST(HttpServiceHeader, ActionFlowAddressAndPort)
{
    // "cn2", zero padding to 32 bytes, 203.0.113.5, 14 unread bytes, port 40001.
    const std::vector<uint8_t> bytes =
        kvtest::fromHex("636e32" + std::string(58, '0') + "cb007105" + std::string(28, 'f') + "9c41");
    const auto header = readHttpServiceHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->action, "cn2");
    // Both numbers are sent high byte first: 9c41 reads as 0x9C * 256 + 0x41 = 40001.
    EXPECT_EQ(header->address, 0xCB007105u);
    EXPECT_EQ(header->port, 40001);
    // One byte short gives no header at all, not a partly filled one.
    EXPECT_FALSE(readHttpServiceHeader(bytes.data(), 51).has_value());
}

TEST(HttpServiceHeader, AnActionWithoutItsZeroIsTakenWholeAndNoFurther)
{
    // With no zero anywhere, only the field's width ends the action.
    std::vector<uint8_t> bytes(52, 'a');
    EXPECT_EQ(readHttpServiceHeader(bytes.data(), bytes.size())->action, std::string(32, 'a'));
    std::vector<uint8_t> empty(52, 0);
    EXPECT_EQ(readHttpServiceHeader(empty.data(), empty.size())->action, "");
}

} // namespace
} // namespace kvproxy
