// Joining of id lists gathered by index matchers and matcher groups.
#include "domainmatch/IdLists.h"

namespace Router {

namespace {

// Joins id lists by copying them end to end, forwards or backwards depending on the iterators
// passed to concat. With {1, 4} and {2} the result is {1, 4, 2}, or {2, 1, 4} when reversed.
template <typename It> IdList concat(It begin, It end)
{
    IdList out;
    out.reserve(5);
    for (It it = begin; it != end; ++it) {
        out.insert(out.end(), it->begin(), it->end());
    }
    return out;
}

} // namespace

IdList ConcatIdLists(const IdLists& lists)
{
    if (lists.empty()) {
        return {};
    }
    if (lists.size() == 1) {
        return IdList(lists.front().begin(), lists.front().end());
    }
    return concat(lists.begin(), lists.end());
}

IdList ConcatIdListsReversed(const IdLists& lists)
{
    if (lists.empty()) {
        return {};
    }
    // With one list the direction makes no difference, since ids inside a list are not reversed.
    if (lists.size() == 1) {
        return IdList(lists.front().begin(), lists.front().end());
    }
    return concat(lists.rbegin(), lists.rend());
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

} // namespace Router
