// Where the split-flow rule sections sit in a divert configuration document. The document check
// and the packet filter's readers find them here, so a document the check accepts is the one the
// filter applies: a reader with a path of its own would accept rules that another then ignores.
// The versioned form's routing rules (with the route default) sit inside "dns":
// "divert" -> "dns" -> "routing".
#pragma once

#include "common/JsonValue.h"

namespace kvproxy {

// "divert", when it is an object.
const JsonValue* divertSection(const JsonValue& document);
// "divert" -> "dns", when both are objects.
const JsonValue* divertDnsSection(const JsonValue& document);
// "divert" -> "dns" -> "routing", when all three are objects.
const JsonValue* divertRoutingSection(const JsonValue& document);

} // namespace kvproxy
