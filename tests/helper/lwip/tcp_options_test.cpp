// The TCP options parser over well-formed and broken option areas.
#include <gtest/gtest.h>

#include "helper/lwip/LwipTestNetif.h"
#include "lwip/tcp_options.h"

namespace kvtest {
namespace {

// Hand-written option areas in hex go through fromHex into the parser, and the result is compared
// with what the case expects. One table checks the MSS through parseTcpMssOption; the other checks
// window scale and MSS together through parseTcpOptions, so it also shows which values survive a
// scan that stops early.
struct OptionCase {
    // Becomes the suffix of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* hex;
    std::optional<uint16_t> mss;
};

class TcpOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TcpOptionsTest, FindsTheMssOption)
{
    const Bytes opts = fromHex(GetParam().hex);
    EXPECT_EQ(kvproxy::parseTcpMssOption(opts.data(), opts.size()), GetParam().mss);
}

// An option's length counts its kind and length bytes: 02 04 05b4 is kind 2, length 4, value
// 0x05b4 = 1460. In lengthOne, advancing by the bad length of 1 would land on a NOP and then a
// valid MSS, so nullopt proves that the scan stopped.
INSTANTIATE_TEST_SUITE_P(
    Tcp, TcpOptionsTest,
    ::testing::Values(
        OptionCase{"plain", "020405b4", 1460}, OptionCase{"afterNops", "0101020405b4", 1460},
        OptionCase{"afterWindowScale", "030307020405b4", 1460}, OptionCase{"afterSackPermitted", "0402020405dc", 1500},
        OptionCase{"endFirst", "00020405b4", std::nullopt}, OptionCase{"mssWrongLength", "02050405b4", std::nullopt},
        OptionCase{"mssTruncated", "020405", std::nullopt}, OptionCase{"zeroLength", "0800020405b4", std::nullopt},
        OptionCase{"lengthOne", "0801020405b4", std::nullopt}, OptionCase{"lengthPastEnd", "08ff", std::nullopt},
        OptionCase{"kindOnly", "08", std::nullopt}, OptionCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct WindowScaleCase {
    const char* name;
    const char* hex;
    std::optional<uint8_t> shift;
    std::optional<uint16_t> mss;
};

class TcpWindowScaleOptionTest : public ::testing::TestWithParam<WindowScaleCase> {};

// The shift is returned as sent (the stack caps it); a window scale option of another length, or one
// cut off by the end of the area, ends the scan like a malformed MSS option.
TEST_P(TcpWindowScaleOptionTest, FindsTheWindowScaleOption)
{
    const Bytes opts = fromHex(GetParam().hex);
    const kvproxy::TcpOptions found = kvproxy::parseTcpOptions(opts.data(), opts.size());
    EXPECT_EQ(found.windowScale, GetParam().shift);
    EXPECT_EQ(found.mss, GetParam().mss);
}

// In wrongLengthStops, stepping over the 4 bytes claimed would reach a valid MSS of 1460, so
// nullopt there shows the scan ended. In truncated and kindOnly the MSS comes before the broken
// option and is kept.
INSTANTIATE_TEST_SUITE_P(
    Tcp, TcpWindowScaleOptionTest,
    ::testing::Values(WindowScaleCase{"afterNop", "01030307", 7, std::nullopt},
                      WindowScaleCase{"withMss", "020405b401030303", 3, 1460},
                      WindowScaleCase{"aboveFourteen", "030320", 32, std::nullopt},
                      WindowScaleCase{"wrongLengthStops", "03040700020405b4", std::nullopt, std::nullopt},
                      WindowScaleCase{"shortLengthStops", "0302020405b4", std::nullopt, std::nullopt},
                      WindowScaleCase{"truncated", "020405b40303", std::nullopt, 1460},
                      WindowScaleCase{"kindOnly", "020405b403", std::nullopt, 1460},
                      WindowScaleCase{"afterEnd", "00030307", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
