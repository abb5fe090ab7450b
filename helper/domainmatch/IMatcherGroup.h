// Many patterns of one kind, each registered under a caller-chosen id. Filled while its index
// matcher is built, then only read: Match and MatchAny may run concurrently on any thread.
#pragma once

#include "domainmatch/MatcherType.h"

#include <string_view>

namespace Router {

class IMatcherGroup {
public:
    virtual ~IMatcherGroup() = default;

    // Ids of the patterns matching the input, in the group's own order; empty when none does.
    virtual IdList Match(std::string_view input) const = 0;
    // True when Match would give at least one id; stops at the first hit.
    virtual bool MatchAny(std::string_view input) const = 0;
};

} // namespace Router
