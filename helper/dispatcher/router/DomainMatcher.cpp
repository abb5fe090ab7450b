// Domain condition: one index matcher over the rule's entries.
#include "dispatcher/router/DomainMatcher.h"

#include "domainmatch/MatcherFactory.h"

namespace dispatcher {

DomainMatcher::DomainMatcher(const std::string& indexKind, const std::vector<DomainEntryPtr>& entries)
    : m_indexMatcher(Router::NewIndexMatcher(indexKind)), m_typeTable(Router::MakeTypeTable())
{
    for (const DomainEntryPtr& entry : entries) {
        if (!entry) {
            continue;
        }
        if (Router::MatcherPtr matcher = Router::NewMatcher(m_typeTable, entry->type(), entry->value())) {
            m_indexMatcher->Add(std::move(matcher));
        }
    }
    m_indexMatcher->Build();
}

bool DomainMatcher::match(const RoutingContext& context) const
{
    if ((context.skipMask & SKIP_DOMAINS) != 0) {
        return true;
    }
    return m_indexMatcher->MatchAny(context.host);
}

} // namespace dispatcher
