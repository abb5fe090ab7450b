// Checks of the divert document's access link ("acclink", or the legacy "cn2") and of its local
// server section ("local"). They write nothing; each failure is one error line.
#pragma once

#include <string_view>

#include "common/ConfigNotes.h"

namespace kvproxy {

bool evalAcclinkConfig(std::string_view text, ConfigNotes& notes);
bool evalLocalDivertConfig(std::string_view text, ConfigNotes& notes);

// `checkCn2` is the caller's switch; the only caller passes true and the check always runs.
bool checkAcclinkConfig(std::string_view text, bool checkCn2 = true);
bool checkLocalDivertConfig(std::string_view text);

} // namespace kvproxy
