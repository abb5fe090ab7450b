// Index matcher with one plain group per matcher kind: full, domain, keyword, then the rest.
#pragma once

#include "domainmatch/DomainMatcherGroup.h"
#include "domainmatch/FullMatcherGroup.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/SimpleMatcherGroup.h"
#include "domainmatch/SubstrMatcherGroup.h"

#include <memory>

namespace Router {

class LinearIndexMatcher final : public IIndexMatcher {
public:
    // IIndexMatcher
    uint32_t Size() const override { return m_count; }
    uint32_t Add(MatcherPtr matcher) override;
    bool Build() override { return true; }
    IdList Match(std::string_view domain) const override;
    bool MatchAny(std::string_view domain) const override;

private:
    uint32_t m_count = 0;
    std::shared_ptr<FullMatcherGroup> m_fullGroup;
    std::shared_ptr<DomainMatcherGroup> m_domainGroup;
    std::shared_ptr<SubstrMatcherGroup> m_substrGroup;
    std::shared_ptr<SimpleMatcherGroup> m_simpleGroup;
};

} // namespace Router
