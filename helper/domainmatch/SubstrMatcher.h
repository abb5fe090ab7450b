// Matcher for a keyword anywhere in the host name (an empty keyword matches everything).
#pragma once

#include "domainmatch/PatternMatcher.h"

#include <string>
#include <string_view>
#include <utility>

namespace Router {

class SubstrMatcher final : public PatternMatcher {
public:
    explicit SubstrMatcher(std::string pattern) : PatternMatcher(std::move(pattern), "keyword:") {}

    // IMatcher
    MatcherType Type() const override { return MatcherType::Substr; }
    bool Match(std::string_view domain) const override;
};

} // namespace Router
