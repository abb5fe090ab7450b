// Compact JSON text whose objects list their members in ascending byte order of their names, at
// every level: the form of the delay statistics document and the real-time report, which the
// receiving side compares as text.
#pragma once

#include <string>

#include "common/JsonValue.h"

namespace kvproxy {

std::string writeSortedCompact(const JsonValue& value);

} // namespace kvproxy
