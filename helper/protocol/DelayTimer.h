// The one-shot wait of the delayed echo replies: one timer per responder, and arming it for a new
// reply aborts the reply still waiting, so only the last request of a quick burst is answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kvproxy {

class AsioTimer;

// Runs `action` once, `delayMs` milliseconds from now (as engine ticks, about 1.024 per ms),
// unless the timer is re-armed, cancelled or halted first. Nothing on a halted timer. Throws
// get_time_error when the clock fails.
void replyAfter(const std::shared_ptr<AsioTimer>& timer, int32_t delayMs, std::function<void()> action);

} // namespace kvproxy
