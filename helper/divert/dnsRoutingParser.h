// Reads the "dns" object of a versioned divert document: its server records (where DNS queries
// for names and geosite codes go) and its routing rules (what happens to the addresses that
// answers carry, by name, address, country and geosite code). Pure: document in, records out.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/JsonValue.h"

namespace kvproxy {

struct DnsServerRecord {
    std::string action;            // "mOutTag" when it is a text, else "outTag"
    std::set<std::string> domains; // "domains"
    std::vector<std::string> geosite;
};

struct DnsRuleRecord {
    std::string action;
    std::set<std::string> domains;  // "domain"
    std::vector<std::string> ips;   // "ip", in array order, repeats kept
    std::vector<std::string> geoip; // country codes
    std::vector<std::string> geosite;
};

struct DnsRouting {
    std::vector<DnsServerRecord> servers;
    std::vector<DnsRuleRecord> rules;
};

// Records without a text "outTag" and list items that are not texts are left out; a text that
// does not parse, or lacks "divert" "dns", gives no records.
DnsRouting parseDnsRouting(const JsonValue& document);

} // namespace kvproxy
