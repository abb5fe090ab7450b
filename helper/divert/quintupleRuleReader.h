// Reads the five-tuple part of a rule object, as the divert document's "tuple" records and the
// run-time port rules write it:
//   {"outTag": text, "mOutTag": text, "protocol": n, "srcIp": "a.b.c.d", "srcPort": n,
//    "destIp": "a.b.c.d", "destPort": n}
// Numbers are unsigned integers that must fit their field (protocol 8 bits, ports 16 bits): a
// larger one refuses the rule rather than being cut; mistyped optional members count as absent.
#pragma once

#include <string>

#include "common/JsonValue.h"
#include "divert/quintupleRouteManager.h"

namespace kvproxy {

// Fills action, protocol, addresses, ports and specificity (one per address or port that is not
// 0). False, with the rule untouched, when "outTag" is not a text or "protocol" not an unsigned
// integer (`reason` empty: no rule), or when a value is refused (`reason` says which): an address
// text that is not a dotted IPv4 address, a number too large for its field. An empty address text
// counts as absent when `emptyAddressIsAbsent`.
bool readPortRule(const JsonValue& object, QuintupleRule& rule, bool emptyAddressIsAbsent, std::string& reason);

} // namespace kvproxy
