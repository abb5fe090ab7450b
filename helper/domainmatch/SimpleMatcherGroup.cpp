// Group of arbitrary matchers asked in adding order.
#include "domainmatch/SimpleMatcherGroup.h"

#include <utility>

namespace Router {

// Runs the stored matchers one after another, so the time for a name grows with their number;
// Match asks them all, while MatchAny stops at the first hit.
void SimpleMatcherGroup::Add(MatcherPtr matcher, uint32_t id)
{
    m_entries.push_back(Entry{std::move(matcher), id});
}

IdList SimpleMatcherGroup::Match(std::string_view input) const
{
    IdList out;
    for (const Entry& entry : m_entries) {
        if (entry.matcher->Match(input)) {
            // An id shared by several matching entries is repeated.
            out.push_back(entry.id);
        }
    }
    return out;
}

bool SimpleMatcherGroup::MatchAny(std::string_view input) const
{
    for (const Entry& entry : m_entries) {
        if (entry.matcher->Match(input)) {
            return true;
        }
    }
    return false;
}

} // namespace Router
