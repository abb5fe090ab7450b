// Domain condition: one index matcher over the rule's entries.
#include "dispatcher/router/DomainMatcher.h"

#include "common/FarloLog.h"
#include "domainmatch/MatcherFactory.h"

namespace dispatcher {

// Fills an index from the rule's entries once, then answers each flow with a single lookup of its
// host. Reserve comes before the additions and Build after them, so match meets a finished index.
// Null entries are skipped.
DomainMatcher::DomainMatcher(const std::string& indexKind, const std::vector<DomainEntryPtr>& entries)
    : m_indexMatcher(Router::NewIndexMatcher(indexKind)), m_typeTable(Router::MakeTypeTable())
{
    size_t bytes = 0;
    for (const DomainEntryPtr& entry : entries) {
        bytes += entry ? entry->value().size() : 0;
    }
    // An upper bound, since null and refused entries are counted too.
    m_indexMatcher->Reserve(entries.size(), bytes);
    Router::RefusedPatterns refused;
    for (const DomainEntryPtr& entry : entries) {
        if (!entry) {
            continue;
        }
        if (Router::MatcherPtr matcher = Router::NewMatcher(m_typeTable, entry->type(), entry->value(), &refused)) {
            m_indexMatcher->Add(std::move(matcher));
        }
    }
    if (refused.Count() != 0) {
        KV_LOG_WARN("domain rule: %s", refused.Summary().c_str());
    }
    m_indexMatcher->Build();
}

bool DomainMatcher::match(const RoutingContext& context) const
{
    // A skipped domain test accepts, leaving the decision to the rest of the chain.
    if ((context.skipMask & SKIP_DOMAINS) != 0) {
        return true;
    }
    return m_indexMatcher->MatchAny(context.host);
}

} // namespace dispatcher
