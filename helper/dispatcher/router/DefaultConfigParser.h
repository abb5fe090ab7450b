// Appends the three default rules behind the configured ones: addresses ("defaultRoutingHandler"),
// DNS ("defaultDnsHandler") and host names ("defaultDomainHandler"), making sure an outbound
// serves each.
#pragma once

#include <string>

#include "dispatcher/router/BaseRoutingConfigParser.h"

namespace dispatcher {

class DefaultConfigParser : public BaseRoutingConfigParser {
public:
    using BaseRoutingConfigParser::BaseRoutingConfigParser;

    void parse(const RoutingConfigPtr& config) override;

    void addDefaultRules(const RoutingConfigPtr& config);
    // The outbound tag for a handler name ("local", "block", "tunnel" or a divert type), or "" when
    // no outbound could be had.
    std::string resolveHandlerTag(const std::string& handler, const std::string& localTag, const std::string& blockTag,
                                  const std::string& tunnelTag, bool suffix);
    // True when the manager holds, or now holds, a handler under tag.
    bool ensureOutbound(const std::string& tag, const std::string& handlerType, const rapidjson::Value& setting);
};

} // namespace dispatcher
