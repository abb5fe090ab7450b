// The probes' owners of the custom-profile rules: the duplication rules become the process-wide
// "dup" handler, the latency-traffic rules go to the traffic matcher.
#pragma once

#include "common/ProfileRuleOwners.h"

namespace kvproxy {

class ProbeProfileRules : public ProfileRuleOwners {
public:
    // ProfileRuleOwners
    // Registers a new "dup" handler with the rules, largest count first, replacing the last one.
    void setDupRules(const std::vector<DupRuler>& rules) override;
    bool setPingTrafficMatch(const JsonValue& match) override;
};

} // namespace kvproxy
