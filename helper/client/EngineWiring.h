// The one place that wires the engine's layers together: what a lower layer calls through a
// seam of its own (the stack's port, the configuration's profile-rule owners) is connected here
// to the engine part that serves it.
#pragma once

namespace kvproxy {

// Idempotent. Called once at start, before the first configuration document is read and before
// the stack runs.
void wireEngineServices();

} // namespace kvproxy
