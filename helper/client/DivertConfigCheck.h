// The check of the divert configuration document's split-flow rules ("divert"). It writes nothing;
// each failure is one error line naming the first missing or mistyped key. The rules come in a
// legacy form ("domain_name" and "route") and a versioned form ("apiVersion", and "dns" holding the
// routing rules "routing"); a document carrying both is checked in the versioned form, the one the
// packet filter applies.
#pragma once

#include <string_view>

#include "common/JsonValue.h"

#include "common/ConfigNotes.h"

namespace kvproxy {

// Pure forms: the result, with the lines to log appended to `notes`.
bool evalDivertConfig(const JsonValue& root, ConfigNotes& notes);
bool evalDivertRules(const JsonValue& root, ConfigNotes& notes);
bool evalDomainNameRules(const JsonValue& root, ConfigNotes& notes);
bool evalDnsRoutingRules(const JsonValue& root, ConfigNotes& notes);
bool evalActionLists(const JsonValue& set, ConfigNotes& notes);

// The same, logging their lines.
bool checkDivertConfig(const JsonValue& root);
bool checkDivertRules(const JsonValue& root);
bool checkDomainNameRules(const JsonValue& root);
bool checkDnsRoutingRules(const JsonValue& root);
bool checkActionLists(const JsonValue& set);

} // namespace kvproxy
