// What both index matchers do with their groups: create one on first use, and ask the existing
// ones in a fixed order.
#pragma once

#include "domainmatch/IMatcherGroup.h"

#include <initializer_list>
#include <memory>
#include <string_view>

namespace Router {

template <typename Group> Group& GroupOf(std::shared_ptr<Group>& group)
{
    if (!group) {
        group = std::make_shared<Group>();
    }
    return *group;
}

// The answers of the groups (null entries skipped) joined in the given order.
IdList MatchGroups(std::initializer_list<const IMatcherGroup*> groups, std::string_view domain);
// True at the first group (null entries skipped) that has a match.
bool MatchAnyGroup(std::initializer_list<const IMatcherGroup*> groups, std::string_view domain);

} // namespace Router
