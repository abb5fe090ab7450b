// Port texts of the "dport"/"sport" rule keys: "53", "!53", "1000-2000", comma-separated lists.
// Pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "dispatcher/router/RoutingRuleConfig.h"

namespace dispatcher {

// Appends the ranges of text to list; false at the first bad item (ranges read before it stay).
// A single port must be 1..65535; range bounds above 65535 are refused, never cut.
bool parsePortList(PortRangeList& list, std::string_view text);
// One range item: low in the low 16 bits, high in the high 16 bits; 0 on failure.
uint32_t parsePortRange(std::string_view text);

} // namespace dispatcher
