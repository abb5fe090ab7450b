// Exact host names: one hash lookup per query.
#pragma once

#include "domainmatch/FullMatcher.h"
#include "domainmatch/IMatcherGroup.h"

#include <string>
#include <unordered_map>

namespace Router {

class FullMatcherGroup final : public IMatcherGroup {
public:
    FullMatcherGroup();

    // Registers the matcher's pattern (unchanged) with the id; an id may come any number of times.
    void Add(const FullMatcher& matcher, uint32_t id);

    // IMatcherGroup
    IdList Match(std::string_view input) const override;
    bool MatchAny(std::string_view input) const override;

private:
    std::unordered_map<std::string, IdList> m_patterns;
};

} // namespace Router
