// Payload pattern condition. The offset form "N:hex" asks for the pattern's first occurrence at
// or after N to start exactly at N.
#include "dispatcher/router/HexMatcher.h"

#include <algorithm>
#include <cstdint>

#include "common/DecimalText.h"
#include "common/StringUtils.h"

namespace dispatcher {

std::vector<uint8_t> hexToBytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve((text.size() + 1) / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = kvproxy::hexDigit(text[i]);
        if (high < 0) {
            bytes.push_back(0);
            continue;
        }
        const int low = i + 1 < text.size() ? kvproxy::hexDigit(text[i + 1]) : -1;
        bytes.push_back(static_cast<uint8_t>(low < 0 ? high : (high << 4) | low));
    }
    return bytes;
}

HexMatcher::HexMatcher(const std::string& text)
{
    if (text.find(':') == std::string::npos) {
        m_hexText = text;
        m_pattern = hexToBytes(text);
        return;
    }
    const std::vector<std::string> pieces = kvproxy::splitString(text, ":");
    if (pieces.size() != 2) {
        return;
    }
    // The digits at the start of the offset piece. An offset beyond INT32_MAX can never be reached
    // by a packet; it stays a never-matching rule.
    const kvproxy::DecimalRead offset = kvproxy::readDecimal(pieces[0], INT32_MAX, false);
    if (offset.digits == 0 || offset.saturated) {
        return;
    }
    m_offset = static_cast<int32_t>(offset.magnitude);
    m_hexText = pieces[1];
    m_pattern = hexToBytes(pieces[1]);
}

bool HexMatcher::match(const RoutingContext& context) const
{
    const std::vector<uint8_t>& payload = context.payloadBytes;
    if (payload.empty() || m_pattern.empty()) {
        return false;
    }
    const size_t start = m_offset >= 0 ? static_cast<size_t>(m_offset) : 0;
    if (payload.size() < start) {
        return false;
    }
    auto found = std::search(payload.begin() + static_cast<std::ptrdiff_t>(start), payload.end(), m_pattern.begin(),
                             m_pattern.end());
    if (found == payload.end()) {
        return false;
    }
    return m_offset < 0 || found - payload.begin() == m_offset;
}

} // namespace dispatcher
