/*
 * Collects characters into the current item and closes it at a delimiter until maxSplits is
 * reached; later delimiters stay in the last item.
 */
#include "tun/mac/SplitLimited.h"

namespace kvproxy {

std::vector<std::string> splitLimited(const std::string& text, char delimiter, size_t maxSplits)
{
    std::vector<std::string> items;
    std::string current;
    size_t splits = 0;
    for (const char c : text) {
        if (c == delimiter && splits < maxSplits) {
            items.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            current.clear();
            ++splits;
        } else {
            current += c;
        }
    }
    items.push_back(std::move(current));
    return items;
}

} // namespace kvproxy
