// Matchers of any kind asked one by one in adding order (regular expressions).
#pragma once

#include "domainmatch/IMatcher.h"
#include "domainmatch/IMatcherGroup.h"

#include <vector>

namespace Router {

class SimpleMatcherGroup final : public IMatcherGroup {
public:
    // Keeps its own reference to the matcher.
    void Add(MatcherPtr matcher, uint32_t id);

    // IMatcherGroup
    IdList Match(std::string_view input) const override;
    bool MatchAny(std::string_view input) const override;

private:
    struct Entry {
        MatcherPtr matcher;
        uint32_t id;
    };
    std::vector<Entry> m_entries;
};

} // namespace Router
