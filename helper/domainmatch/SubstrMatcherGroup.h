// Keywords tested one by one in adding order (the linear index's keyword group).
#pragma once

#include "domainmatch/IMatcherGroup.h"
#include "domainmatch/SubstrMatcher.h"

#include <string>
#include <vector>

namespace Router {

class SubstrMatcherGroup final : public IMatcherGroup {
public:
    void Add(const SubstrMatcher& matcher, uint32_t id);

    // IMatcherGroup
    // Ids of the patterns occurring in the input, in adding order, once per pattern.
    IdList Match(std::string_view input) const override;
    bool MatchAny(std::string_view input) const override;

private:
    std::vector<std::string> m_patterns;
    IdList m_ids;
};

} // namespace Router
