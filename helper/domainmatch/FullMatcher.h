// Matcher for the whole host name, byte for byte.
#pragma once

#include "domainmatch/IMatcher.h"

#include <string>
#include <string_view>

namespace Router {

class FullMatcher final : public IMatcher {
public:
    explicit FullMatcher(std::string pattern);

    // IMatcher
    MatcherType Type() const override { return MatcherType::Full; }
    std::string Pattern() const override { return m_pattern; }
    std::string String() const override;
    bool Match(std::string_view domain) const override;

    // The pattern without a copy, for the groups that index it.
    const std::string& PatternRef() const { return m_pattern; }

private:
    std::string m_pattern;
};

} // namespace Router
