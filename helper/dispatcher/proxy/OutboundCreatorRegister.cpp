// The creator register: two maps from handler name to creator, chosen by the family text.
#include "dispatcher/proxy/OutboundCreatorRegister.h"

namespace dispatcher {

// Keeps two separate name spaces, so "block" can mean a different creator in each. Text other than
// exactly "deepCheck" selects the main map, for registering and lookup alike.
OutboundCreatorRegister::CreatorMap& OutboundCreatorRegister::familyMap(const std::string& family)
{
    return family == "deepCheck" ? m_deepCheckCreators : m_creators;
}

const OutboundCreatorRegister::CreatorMap& OutboundCreatorRegister::familyMap(const std::string& family) const
{
    return family == "deepCheck" ? m_deepCheckCreators : m_creators;
}

bool OutboundCreatorRegister::registerCreator(const std::string& name, const std::string& family,
                                              const OutboundCreator& creator)
{
    // try_emplace keeps the first creator, so registering the same names again changes nothing.
    return familyMap(family).try_emplace(name, creator).second;
}

OutboundPtr OutboundCreatorRegister::create(const std::string& name, const std::string& family,
                                            const rapidjson::Value& entry) const
{
    const CreatorMap& map = familyMap(family);
    auto it = map.find(name);
    // The creator runs inside this call, while entry is still valid.
    return it == map.end() ? nullptr : it->second(entry);
}

} // namespace dispatcher
