// Querying an index matcher's groups in order.
#include "domainmatch/IndexGroups.h"

#include "domainmatch/IdLists.h"

#include <vector>

namespace Router {

// Asks an index matcher's groups in the order given, either joining their ids or stopping at the
// first hit. Null entries stand for groups that were not created.
IdList MatchGroups(std::initializer_list<const IMatcherGroup*> groups, std::string_view domain)
{
    std::vector<IdList> answers;
    // found keeps views into these answers, so room for one per group is made first and they do
    // not move while later ones are added.
    answers.reserve(groups.size());
    IdLists found;
    found.reserve(5);
    for (const IMatcherGroup* group : groups) {
        if (group != nullptr) {
            answers.push_back(group->Match(domain));
            if (!answers.back().empty()) {
                found.push_back(answers.back());
            }
        }
    }
    return ConcatIdLists(found);
}

bool MatchAnyGroup(std::initializer_list<const IMatcherGroup*> groups, std::string_view domain)
{
    for (const IMatcherGroup* group : groups) {
        if (group != nullptr && group->MatchAny(domain)) {
            return true;
        }
    }
    return false;
}

} // namespace Router
