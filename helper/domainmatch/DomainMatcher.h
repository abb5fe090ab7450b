// Matcher for the domain itself and every subdomain of it.
#pragma once

#include "domainmatch/PatternMatcher.h"

#include <string>
#include <string_view>
#include <utility>

namespace Router {

class DomainMatcher final : public PatternMatcher {
public:
    explicit DomainMatcher(std::string pattern) : PatternMatcher(std::move(pattern), "domain:") {}

    // IMatcher
    MatcherType Type() const override { return MatcherType::Domain; }
    bool Match(std::string_view domain) const override;
};

} // namespace Router
