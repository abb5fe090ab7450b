// Splitting a text at a delimiter with a limit on the number of splits; empty items are kept.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace kvproxy {

constexpr size_t kNoSplitLimit = std::numeric_limits<size_t>::max();

// "a/b/c" at '/' with at most one split gives "a" and "b/c"; an empty text gives one empty item.
std::vector<std::string> splitLimited(const std::string& text, char delimiter, size_t maxSplits = kNoSplitLimit);

} // namespace kvproxy
