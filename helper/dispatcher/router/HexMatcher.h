// Condition on the payload bytes: a hexadecimal pattern found anywhere ("0a0b") or at a given
// offset ("2:0a0b").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher/router/Condition.h"

namespace dispatcher {

// Two hex digits per byte from the start, a lone last digit as its own byte; a piece that does not
// start with a hex digit reads as 0.
std::vector<uint8_t> hexToBytes(std::string_view text);

class HexMatcher : public Condition {
public:
    explicit HexMatcher(const std::string& text);

    // Condition
    bool match(const RoutingContext& context) const override;

    int32_t offset() const { return m_offset; }
    const std::vector<uint8_t>& pattern() const { return m_pattern; }

private:
    int32_t m_offset = -1; // -1: anywhere
    std::string m_hexText;
    std::vector<uint8_t> m_pattern;
};

} // namespace dispatcher
