// Text helpers of the rule parsers.
#include "dispatcher/router/TextSplit.h"

#include <cstdint>

namespace dispatcher {

std::string trimBlanks(std::string_view text)
{
    // Only the space character counts as a blank: " a b " gives "a b", while a tab at either end
    // stays.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> splitTrimmed(std::string_view text, std::string_view delimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        // An empty delimiter would be found at `start` forever without advancing, so the whole
        // text is taken as one piece instead.
        const size_t end = delimiter.empty() ? std::string_view::npos : text.find(delimiter, start);
        std::string piece =
            trimBlanks(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!piece.empty()) {
            pieces.push_back(std::move(piece));
        }
        if (end == std::string_view::npos) {
            return pieces;
        }
        // `start` is at most the text's length, so substr stays valid after a final delimiter. "a,
        // ,b," split at "," gives "a" and "b".
        start = end + delimiter.size();
    }
}

bool leadingDecimal(std::string_view text, uint32_t& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        result = result * 10 + static_cast<uint64_t>(c - '0');
        // Clamping after each digit keeps the next multiplication within 64 bits: "42949672960x"
        // ends at 4294967295.
        if (result > UINT32_MAX) {
            result = UINT32_MAX;
        }
    }
    value = static_cast<uint32_t>(result);
    return true;
}

} // namespace dispatcher
