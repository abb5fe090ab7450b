// Process-wide table of the functions that turn an outbound entry of the configuration into an
// outbound, in two families: the main dispatcher's ("") and the deep-check dispatcher's
// ("deepCheck"). Registration happens only while dispatchers are built.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include <rapidjson/document.h>

#include "common/Singleton.h"
#include "dispatcher/proxy/Outbound.h"

namespace dispatcher {

using OutboundCreator = std::function<OutboundPtr(const rapidjson::Value& entry)>;

class OutboundCreatorRegister {
public:
    // False (and the stored creator stays) when the name is already in the family.
    bool registerCreator(const std::string& name, const std::string& family, const OutboundCreator& creator);
    // The creator's outbound for the entry; empty for a name the family does not know.
    OutboundPtr create(const std::string& name, const std::string& family, const rapidjson::Value& entry) const;

private:
    using CreatorMap = std::unordered_map<std::string, OutboundCreator>;
    CreatorMap& familyMap(const std::string& family);
    const CreatorMap& familyMap(const std::string& family) const;

    CreatorMap m_creators;
    CreatorMap m_deepCheckCreators;
};

} // namespace dispatcher
