// Holds any number of matchers, ids 1, 2, 3, ... in adding order, sorted by kind into matcher
// groups. Add every matcher, call Build once, then only query.
#pragma once

#include "domainmatch/IMatcher.h"
#include "domainmatch/MatcherType.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace Router {

class IIndexMatcher {
public:
    virtual ~IIndexMatcher() = default;

    virtual uint32_t Size() const = 0;
    // About to add `patterns` matchers whose patterns have `bytes` bytes together: the tables
    // they go to are made that large at once instead of growing (and copying) as they come.
    // Optional; a wrong guess costs memory or growth, never answers.
    virtual void Reserve(size_t patterns, size_t bytes)
    {
        (void)patterns;
        (void)bytes;
    }
    // Takes shared ownership of the matcher; returns its id (previous count + 1).
    virtual uint32_t Add(MatcherPtr matcher) = 0;
    // Called once, after the last Add and before the first query. Returns true.
    virtual bool Build() = 0;
    // Ids of every matcher matching the domain, the groups' answers joined in group order.
    // The domain must already be lower-cased with its trailing dot dropped (HostName.h).
    virtual IdList Match(std::string_view domain) const = 0;
    virtual bool MatchAny(std::string_view domain) const = 0;
};

using IndexMatcherPtr = std::shared_ptr<IIndexMatcher>;

// "mph" or "hybrid" (exact) give the perfect-hash index; any other text the linear one.
IndexMatcherPtr NewIndexMatcher(std::string_view kind);

} // namespace Router
