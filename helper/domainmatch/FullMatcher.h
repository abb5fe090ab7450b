// Matcher for the whole host name, byte for byte.
#pragma once

#include "domainmatch/PatternMatcher.h"

#include <string>
#include <string_view>
#include <utility>

namespace Router {

class FullMatcher final : public PatternMatcher {
public:
    explicit FullMatcher(std::string pattern) : PatternMatcher(std::move(pattern), "full:") {}

    // IMatcher
    MatcherType Type() const override { return MatcherType::Full; }
    bool Match(std::string_view domain) const override;
};

} // namespace Router
