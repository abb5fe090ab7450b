// The owners of the custom-profile rules that act outside the configuration records: the packet
// duplication rules ("kcpDupRulers") and the latency-traffic rules ("pingTrafficMatch") belong to
// the probes, which sit above the configuration. The engine installs its owners into the
// configuration object once, before any document is read (client/EngineWiring.h); without
// owners these two keys are read and skipped.
#pragma once

#include <vector>

#include "common/ConfigEntries.h"
#include "common/JsonValue.h"

namespace kvproxy {

class ProfileRuleOwners {
public:
    virtual ~ProfileRuleOwners() = default;

    // Replaces the process-wide duplication rules, whatever the game: the last profile that
    // carries rules wins. `rules` are in the profile's order and may be empty.
    virtual void setDupRules(const std::vector<DupRuler>& rules) = 0;
    // Hands the "pingTrafficMatch" object to the latency-traffic matcher; false when its rules do
    // not parse.
    virtual bool setPingTrafficMatch(const JsonValue& match) = 0;
};

} // namespace kvproxy
