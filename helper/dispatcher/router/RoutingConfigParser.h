// Reads the configured rules ("routing" -> "rules") of a dispatcher configuration.
#pragma once

#include "dispatcher/router/BaseRoutingConfigParser.h"

namespace dispatcher {

class RoutingConfigParser : public BaseRoutingConfigParser {
public:
    using BaseRoutingConfigParser::BaseRoutingConfigParser;

    void parse(const RoutingConfigPtr& config) override;

    // One element of "rules"; empty (with an error line) when the rule is refused.
    static RoutingRuleConfigPtr ParseRule(const rapidjson::Value& rule);
};

} // namespace dispatcher
