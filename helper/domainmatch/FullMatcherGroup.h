// Exact host names: one hash lookup per query.
#pragma once

#include "domainmatch/FullMatcher.h"
#include "domainmatch/IMatcherGroup.h"
#include "domainmatch/StringKeyMap.h"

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
    StringKeyMap<IdList> m_patterns;
};

} // namespace Router
