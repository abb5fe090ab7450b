// Hash map keyed by text that can be searched with a string_view, so a lookup on the matching
// path allocates nothing. Its texts come from rule lists: hashed under the process's secret key.
#pragma once

#include "domainmatch/KeyedHash.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Router {

struct StringKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return KeyedHash(text); }
};

template <typename Value> using StringKeyMap = std::unordered_map<std::string, Value, StringKeyHash, std::equal_to<>>;

} // namespace Router
