// Differential fuzz target of the one decimal reader and the IPv4 text reader: every whole-text
// answer must agree with std::from_chars on the same digits, and the IPv4 reader with inet_pton.
#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/DecimalText.h"
#include "common/ip/IPv4Addr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::optional<uint64_t> unsignedValue = kvproxy::parseUnsignedDecimal(text, UINT32_MAX);
    uint32_t reference = 0;
    const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), reference);
    const bool referenceTakes = digitsOnly && error == std::errc() && end == text.data() + text.size();
    if (unsignedValue.has_value() != referenceTakes || (unsignedValue && *unsignedValue != reference)) {
        std::abort();
    }

    const int64_t clamped = kvproxy::leadingDecimal(text, -1000, 1000);
    if (clamped < -1000 || clamped > 1000) {
        std::abort();
    }

    if (text.find('\0') == std::string::npos) {
        in_addr address{};
        const bool ptonTakes = inet_pton(AF_INET, text.c_str(), &address) == 1;
        const std::optional<uint32_t> read = kvproxy::IPv4::readAddress(text);
        if (read.has_value() != ptonTakes || (read && *read != ntohl(address.s_addr))) {
            std::abort();
        }
    }
    return 0;
}
