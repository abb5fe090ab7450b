// Joining the id lists of matcher groups, and the prefix test of domain entries.
#pragma once

#include "domainmatch/MatcherType.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Router {

// Views of id lists gathered during one match; the lists (an IdList, or a run of a group's flat
// id array) outlive the call.
using IdLists = std::vector<std::span<const uint32_t>>;

// The ids of the first list, then the second, ...; nothing sorted or removed.
IdList ConcatIdLists(const IdLists& lists);
// The same, taking the lists from the last to the first (each still in its own order).
IdList ConcatIdListsReversed(const IdLists& lists);

bool StartsWith(std::string_view text, std::string_view prefix);

} // namespace Router
