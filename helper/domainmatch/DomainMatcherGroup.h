// Domains with their subdomains, held as a tree of labels read from the right: one hash lookup
// per label of the query, whatever the number of patterns.
#pragma once

#include "domainmatch/DomainMatcher.h"
#include "domainmatch/IMatcherGroup.h"
#include "domainmatch/StringKeyMap.h"

#include <memory>

namespace Router {

class DomainMatcherGroup final : public IMatcherGroup {
public:
    DomainMatcherGroup();
    ~DomainMatcherGroup() override;
    DomainMatcherGroup(const DomainMatcherGroup&) = delete;
    DomainMatcherGroup& operator=(const DomainMatcherGroup&) = delete;

    void Add(const DomainMatcher& matcher, uint32_t id);

    // IMatcherGroup
    // Ids of the longest matching domain first, then each shorter matching suffix.
    IdList Match(std::string_view input) const override;
    bool MatchAny(std::string_view input) const override;

private:
    struct DomainNode {
        IdList values;
        StringKeyMap<std::unique_ptr<DomainNode>> children;
    };

    // Walks the input's labels from the last one down the tree while they match; `visit` gets the
    // ids of each node on the way that has some, and ends the walk by returning true. True when
    // it did.
    template <typename Visit> bool Walk(std::string_view input, Visit visit) const;

    std::unique_ptr<DomainNode> m_root;
};

} // namespace Router
