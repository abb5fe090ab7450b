// One element of a rule's "domains" list: "regexp:", "domain:", "full:", "keyword:" or "geosite:"
// followed by its value; a text without prefix is a domain.
#pragma once

#include <string_view>
#include <vector>

#include "dispatcher/router/RoutingRuleConfig.h"

namespace dispatcher {

// The entries the text stands for (none for an empty value after a prefix). "geosite:" entries come
// from the process-wide geosite list (GeositeSource).
std::vector<DomainEntryPtr> parseDomainEntry(std::string_view text);

} // namespace dispatcher
