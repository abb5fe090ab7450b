// The part every kind of domain matcher shares: the pattern it keeps and its display form. The
// kinds differ only in their type and their test.
#pragma once

#include "domainmatch/IMatcher.h"

#include <string>
#include <utility>

namespace Router {

class PatternMatcher : public IMatcher {
public:
    // IMatcher
    std::string Pattern() const override { return m_pattern; }
    std::string String() const override { return m_prefix + m_pattern; }

    // The pattern without a copy, for the groups that index it.
    const std::string& PatternRef() const { return m_pattern; }

protected:
    // `prefix` names the kind in the display form ("full:", "domain:", ...).
    PatternMatcher(std::string pattern, const char* prefix) : m_pattern(std::move(pattern)), m_prefix(prefix) {}

    std::string m_pattern;

private:
    const char* m_prefix;
};

} // namespace Router
