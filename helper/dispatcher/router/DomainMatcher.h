// Condition on the host name of a flow: full names, domains with their subdomains, keywords and
// regular expressions, indexed once when the rule is built.
#pragma once

#include <string>
#include <vector>

#include "dispatcher/router/Condition.h"
#include "dispatcher/router/RoutingRuleConfig.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MatcherType.h"

namespace dispatcher {

class DomainMatcher : public Condition {
public:
    // Entries the matcher factory refuses (bad domain pattern, regex RE2 refuses, unknown type) are
    // left out; refused regular expressions are logged in one line.
    DomainMatcher(const std::string& indexKind, const std::vector<DomainEntryPtr>& entries);

    // Condition. The context's host is already in matching form.
    bool match(const RoutingContext& context) const override;

    uint32_t size() const { return m_indexMatcher->Size(); }

private:
    Router::IndexMatcherPtr m_indexMatcher;
    Router::TypeTable m_typeTable;
};

} // namespace dispatcher
