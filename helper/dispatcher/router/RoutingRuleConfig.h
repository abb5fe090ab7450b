// The routing rules of one dispatcher as parsed from its configuration, in the order the router
// will try them: the configured rules first, then the default rules.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domainmatch/GeoSite.pb.h"

namespace dispatcher {

struct PortRange {
    uint32_t low = 0;
    uint32_t high = 0;
    bool negate = false;
};

using PortRangeList = std::vector<PortRange>;

enum RoutingRuleType : uint32_t {
    RULE_TYPE_DNS = 0,    // no domain or address keys, or destination ports admitting 53
    RULE_TYPE_IP = 1,     // an address rule
    RULE_TYPE_DOMAIN = 2, // a domain rule
};

// A domain entry made from a rule's text, or one owned by the process-wide geosite list (then the
// pointer shares ownership with the list's holder).
using DomainEntryPtr = std::shared_ptr<const routercommon::Domain>;

struct RoutingRuleConfig {
    std::string outboundTag;
    uint32_t type = RULE_TYPE_DNS;
    std::vector<DomainEntryPtr> domains;
    // The rule names domains, even if none of them yielded an entry (an unknown geosite code, a
    // missing geosite file): it then keeps a domain condition that matches no host, rather than
    // losing the condition and taking every flow.
    bool namesDomains = false;
    std::vector<std::string> dip;
    std::vector<std::string> sip;
    std::optional<PortRangeList> dport;
    std::optional<PortRangeList> sport;
    std::vector<std::string> transportProtocol;
    std::vector<std::string> appProtocol;
    std::string isGame;
    uint32_t packetSize = 0;
    uint32_t packetCount = 0;
    std::string packetContent;
};

using RoutingRuleConfigPtr = std::shared_ptr<RoutingRuleConfig>;

struct RoutingConfig {
    std::vector<RoutingRuleConfigPtr> rules;
};

using RoutingConfigPtr = std::shared_ptr<RoutingConfig>;

} // namespace dispatcher
