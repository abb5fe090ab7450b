// The shell's own log: one line per call on standard error (the journal under systemd), apart
// from the engine's log, which goes to the app.
#pragma once

namespace kvshell {

void shellLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kvshell
