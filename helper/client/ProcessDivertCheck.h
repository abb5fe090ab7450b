// Checks of the process-divert documents that add a further game to a running engine or remove
// it again. They write nothing; each failure is one error line.
#pragma once

#include <string_view>

#include "common/ConfigNotes.h"

namespace kvproxy {

bool evalAddProcessDivertConfig(std::string_view text, ConfigNotes& notes);
bool evalDelProcessDivertConfig(std::string_view text, ConfigNotes& notes);

bool checkAddProcessDivertConfig(std::string_view text);
bool checkDelProcessDivertConfig(std::string_view text);

} // namespace kvproxy
