// The engine's side of the stack's port (lwip/port.h): the stack's diagnostics go to the engine
// logger, its random numbers come from the engine's random source and its thread check is the
// engine-thread check.
#pragma once

namespace kvproxy {

// Installs the engine's hooks into the stack's port. Idempotent; call it before the stack runs.
void wireStackPort();

} // namespace kvproxy
