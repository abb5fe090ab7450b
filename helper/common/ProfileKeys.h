// The keys of one custom profile section and what each does to a configuration record. A key that
// is missing or of another kind is skipped and its field keeps its value.
#pragma once

#include "common/ClientConfig.h"
#include "common/JsonValue.h"
#include "common/ProfileRuleOwners.h"

namespace kvproxy {

// Applies one section to `target` (the evaluated game's record). The DNS override text and the
// data-traffic name tables always go to `main`, the main record; the duplication rules and the
// latency-traffic rules go to their process-wide owners (skipped when `owners` is null).
void applyProfileSection(const JsonValue& section, ClientConfig& target, ClientConfig& main, ProfileRuleOwners* owners);

// The structured keys, one each.
void applyHaProxy(const JsonValue& list, ClientConfig& target);
void applyKcpDupRulers(const JsonValue& rulers, ClientConfig& target, ProfileRuleOwners* owners);
void applyHearthStoneDetection(const JsonValue& detection, ClientConfig& target);
void applyDataTrafficMatching(const JsonValue& matching, ClientConfig& target, ClientConfig& main);
void applyPingTrafficMatch(const JsonValue& match, ProfileRuleOwners* owners);

} // namespace kvproxy
