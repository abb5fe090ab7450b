// Port list parsing. A range with low above high is kept as written (it admits no port unless
// negated); only single ports can be negated.
#include "dispatcher/router/PortListParser.h"

#include <string>
#include <vector>

#include "common/DecimalText.h"
#include "common/StringUtils.h"

namespace dispatcher {
namespace {

constexpr int64_t kMaxPort = 65535;

// Optional blanks, an optional sign, then digits up to the first other character; no digits
// read as 0. Held far outside the port range.
int64_t readNumber(std::string_view text)
{
    return kvproxy::leadingDecimal(text, INT32_MIN, INT32_MAX, " ");
}

bool startsWithDigit(const std::string& text)
{
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

} // namespace

uint32_t parsePortRange(std::string_view text)
{
    const std::vector<std::string> parts = kvproxy::splitString(text, "-");
    int64_t low = 0;
    int64_t high = 0;
    if (parts.size() == 2 && startsWithDigit(parts[0]) && startsWithDigit(parts[1])) {
        low = readNumber(parts[0]);
        high = readNumber(parts[1]);
    } else if (parts.size() == 1 && startsWithDigit(parts[0])) {
        low = high = readNumber(parts[0]);
    } else {
        return 0;
    }
    if (low > kMaxPort || high > kMaxPort) {
        return 0;
    }
    return static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16);
}

bool parsePortList(PortRangeList& list, std::string_view text)
{
    // splitString trims the pieces and drops empty ones.
    for (const std::string& piece : kvproxy::splitString(text, ",")) {
        if (piece.find('-') != std::string::npos) {
            const uint32_t range = parsePortRange(piece);
            if (range == 0) {
                return false;
            }
            list.push_back(PortRange{range & 0xFFFF, range >> 16, false});
            continue;
        }
        const bool negate = piece[0] == '!';
        const int64_t port = readNumber(std::string_view(piece).substr(negate ? 1 : 0));
        if (port < 1 || port > kMaxPort) {
            return false;
        }
        list.push_back(PortRange{static_cast<uint32_t>(port), static_cast<uint32_t>(port), negate});
    }
    return true;
}

} // namespace dispatcher
