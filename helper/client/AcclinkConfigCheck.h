// Checks of the divert document's access link ("acclink", or the legacy "cn2") and of its local
// server section ("local"). They write nothing; each failure is one error line.
#pragma once

#include <string_view>

#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

bool evalAcclinkConfig(const JsonValue& root, ConfigNotes& notes);
bool evalLocalDivertConfig(const JsonValue& root, ConfigNotes& notes);

// `checkCn2` is the caller's switch; the only caller passes true and the check always runs.
bool checkAcclinkConfig(const JsonValue& root, bool checkCn2 = true);
bool checkLocalDivertConfig(const JsonValue& root);

} // namespace kvproxy
