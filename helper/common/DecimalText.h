// The engine's one reader of decimal numbers in text. Every configuration, rule, option and address
// reader turns its digits into a number here and applies its own rule to the result (the whole
// text or only its start, the range, refused or clamped). Pure: no logging, no exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kvproxy {

// What a run of decimal digits at the start of a text reads as.
struct DecimalRead {
    uint64_t magnitude = 0; // the digits' value, held at `cap` when it is larger
    bool negative = false;  // a '-' came before the digits
    bool saturated = false; // the digits' value was above `cap`
    size_t digits = 0;      // how many digits were read; 0 when none follow
    size_t end = 0;         // offset just past the last character used (sign and digits)
};

// An optional sign (only when `allowSign`; '+' or '-') and the decimal digits that follow it, up to
// the first other character. Any number of digits is read without overflow: the value stops at
// `cap` and `saturated` tells.
DecimalRead readDecimal(std::string_view text, uint64_t cap, bool allowSign);

// The whole text as one unsigned number from 0 to `max`: decimal digits only, at least one (no
// sign, no blanks). Nothing for any other text.
std::optional<uint64_t> parseUnsignedDecimal(std::string_view text, uint64_t max);

// The whole text as one number from `min` to `max`: an optional '-', then decimal digits only, at
// least one. Nothing for any other text.
std::optional<int64_t> parseSignedDecimal(std::string_view text, int64_t min, int64_t max);

// The characters C's isspace counts as white space.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The number at the start of a text, read as C's atoi reads it: characters of `skipped` first,
// then an optional sign, then digits up to the first other character. No digits read as 0; a
// value outside `min`..`max` is held at the nearer end.
int64_t leadingDecimal(std::string_view text, int64_t min, int64_t max, std::string_view skipped = kWhiteSpace);

} // namespace kvproxy
