// Index matcher for large pattern sets: full and domain patterns in one perfect-hash group,
// keywords in one Aho-Corasick automaton, regular expressions asked one by one.
#pragma once

#include "domainmatch/ACAutomatonMatcherGroup.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MphMatcherGroup.h"
#include "domainmatch/SimpleMatcherGroup.h"

#include <memory>

namespace Router {

class MphIndexMatcher final : public IIndexMatcher {
public:
    // IIndexMatcher
    uint32_t Size() const override { return m_count; }
    uint32_t Add(MatcherPtr matcher) override;
    bool Build() override;
    IdList Match(std::string_view domain) const override;
    bool MatchAny(std::string_view domain) const override;

    // Bytes held by the hash group's tables (0 without one), for sizing.
    size_t HashGroupMemoryUsage() const;

private:
    uint32_t m_count = 0;
    std::shared_ptr<MphMatcherGroup> m_hashGroup;
    std::shared_ptr<ACAutomatonMatcherGroup> m_automatonGroup;
    std::shared_ptr<SimpleMatcherGroup> m_simpleGroup;
};

} // namespace Router
