// Kinds of domain matchers, the id lists that matcher groups answer with, and the table that maps
// a geosite entry's type to a matcher kind.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace Router {

// Numbering is our own and differs from routercommon::Domain::Type; the type table translates.
enum class MatcherType : uint8_t {
    Full = 0,
    Domain = 1,
    Substr = 2,
    Regex = 3,
};

// Matcher ids are local to one index matcher: 1, 2, 3, ... in adding order.
using IdList = std::vector<uint32_t>;

// routercommon::Domain::Type value -> matcher kind.
using TypeTable = std::map<int32_t, MatcherType>;

// The four entries every owner of a type table starts from:
// Plain -> Substr, Regex -> Regex, RootDomain -> Domain, Full -> Full.
TypeTable MakeTypeTable();

} // namespace Router
