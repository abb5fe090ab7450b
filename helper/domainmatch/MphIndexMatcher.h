// Index matcher for large pattern sets: full and domain patterns in one perfect-hash group,
// keywords in one Aho-Corasick automaton, regular expressions in RE2 sets.
#pragma once

#include "domainmatch/ACAutomatonMatcherGroup.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MphMatcherGroup.h"
#include "domainmatch/RegexSetMatcherGroup.h"
#include "domainmatch/SimpleMatcherGroup.h"

#include <memory>

namespace Router {

class MphIndexMatcher final : public IIndexMatcher {
public:
    // A keyword takes up to one automaton node (24 bytes) per byte beyond the ending it shares
    // with keywords already added, so keywords go to the automaton only while it stays below this
    // many nodes (about 25 MB); further ones are asked one by one. Real geosite codes need a few
    // hundred thousand nodes at most.
    static constexpr size_t kDefaultMaxAutomatonNodes = size_t{1} << 20;

    explicit MphIndexMatcher(size_t maxAutomatonNodes = kDefaultMaxAutomatonNodes)
        : m_maxAutomatonNodes(maxAutomatonNodes)
    {
    }

    // IIndexMatcher
    uint32_t Size() const override { return m_count; }
    void Reserve(size_t patterns, size_t bytes) override;
    uint32_t Add(MatcherPtr matcher) override;
    bool Build() override;
    IdList Match(std::string_view domain) const override;
    bool MatchAny(std::string_view domain) const override;

private:
    // The hash group is made at the first full or domain pattern; then with this much room.
    MphMatcherGroup& HashGroup();

    size_t m_maxAutomatonNodes;
    uint32_t m_count = 0;
    size_t m_reservePatterns = 0;
    size_t m_reserveBytes = 0;
    std::shared_ptr<MphMatcherGroup> m_hashGroup;
    std::shared_ptr<ACAutomatonMatcherGroup> m_automatonGroup;
    std::shared_ptr<SimpleMatcherGroup> m_simpleGroup;
    std::shared_ptr<RegexSetMatcherGroup> m_regexGroup;
};

} // namespace Router
