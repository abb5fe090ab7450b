// The session clock: a process-wide count of seconds that the flow manager's one-second timer
// advances. Every flow deadline is a value of it; nothing else moves it.
#pragma once

#include <cstdint>

namespace kvproxy {

uint64_t sessionClock();
// One second more (the flow manager's timer; tests).
void advanceSessionClock();

} // namespace kvproxy
