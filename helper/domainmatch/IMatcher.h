// One domain pattern of one kind. Matchers are immutable once built and shared between their
// creator, an index matcher and its groups.
#pragma once

#include "domainmatch/MatcherType.h"

#include <memory>
#include <string>
#include <string_view>

namespace Router {

class IMatcher {
public:
    virtual ~IMatcher() = default;

    virtual MatcherType Type() const = 0;
    // A copy of the pattern the matcher holds (normalised for domain matchers from NewMatcher).
    virtual std::string Pattern() const = 0;
    // Display form: "full:", "domain:", "keyword:" or "regex:" followed by the pattern.
    virtual std::string String() const = 0;
    // Compares bytes as they are: the caller hands in a host name that is already lower-cased
    // with its trailing dot dropped (see HostName.h). Never throws.
    virtual bool Match(std::string_view domain) const = 0;
};

using MatcherPtr = std::shared_ptr<IMatcher>;

} // namespace Router
