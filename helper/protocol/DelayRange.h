// The values of the ICMP delay camouflage: a delay range in milliseconds and an IPv4 network, and
// the pure readers of their configuration texts (the "delay" and "ip" entries of a
// "delayCamouflage" ruler). No logging, no exceptions: a value or the reason it was refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kvproxy {

// A delay in milliseconds: fixed (`upper` 0 or not above `lower`) or drawn from `lower` to
// `upper`, both included. {0, 0} means no delay where an operation returns a range.
struct DelayRange {
    int32_t lower = 0;
    int32_t upper = 0;

    bool isNone() const { return lower == 0 && upper == 0; }
    bool operator==(const DelayRange& other) const { return lower == other.lower && upper == other.upper; }
};

// An IPv4 network in host byte order. Networks are told apart by their masked value alone.
struct IpMask {
    uint32_t address = 0;
    uint32_t mask = 0;

    uint32_t masked() const { return address & mask; }
};

// Orders networks by masked value, greatest first, so that a lower_bound finds the greatest
// network not above an address.
struct IpMaskGreater {
    bool operator()(const IpMask& a, const IpMask& b) const { return a.masked() > b.masked(); }
};

// A "delay" text to the range to store: "80", "80ms", "50-150", " 50 - 150 ", "-80", "150-50"
// (swapped), "0-40" (lower raised to 1), "100-0" (fixed 100). Nothing for a text whose first
// character (of each piece) is not a digit, for more than two pieces, and for a delay of 0.
std::optional<DelayRange> parseDelayText(std::string_view text);

// An "ip" entry: "a.b.c.d", "a.b.c.d/n" (n taken modulo 32; 0 is the mask 0), or
// "a.b.c.d:m.m.m.m" (the mask as written). A text after "/" that is no number makes the entry a
// single address. The reason when the address (or a dotted mask) is not IPv4 text.
std::variant<IpMask, std::string> parseIpMask(std::string_view text);

// A delay drawn from the range with `random` (any 32-bit value): `lower` when the range is fixed.
int32_t drawDelay(const DelayRange& range, uint32_t random);

// Milliseconds to engine timer ticks of 1/1024 s: ms + ((3 * ms) >> 7), about 1.024 per ms.
int64_t delayTicks(int32_t milliseconds);

} // namespace kvproxy
