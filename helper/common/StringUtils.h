// Small text helpers of the engine: case and blank handling for the configuration readers and
// rule parsers, hexadecimal digits, and the probe that tells whether a divert configuration
// carries a dispatcher section.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvproxy {

// Lower-cases the text in place (ASCII A to Z; the engine runs in the "C" locale) and returns a
// copy of the result.
std::string toLower(std::string& text);

// Removes leading and trailing spaces in place (only ' '; tabs and line ends stay) and returns a
// copy of the result.
std::string trim(std::string& text);

// Cuts the text at every whole occurrence of the delimiter, from the left, and returns the
// trimmed pieces that are not empty. An empty delimiter never matches: the trimmed text is the
// only piece.
std::vector<std::string> splitString(std::string_view text, std::string_view delimiter);

// 0-9, a-f and A-F to their values; any other character to -1.
int hexDigit(char c);
// Same, but any other character gives 0.
int hexDigitValue(char c);
// Two lower-case hexadecimal digits per byte, high nibble first.
std::string toHexText(const unsigned char* data, size_t size);

// True when the JSON text's root has an object "divert" holding an object "dispatcher"; false
// for every other text, also one that is not JSON.
bool probeDivertDispatch(const std::string& json);

} // namespace kvproxy
