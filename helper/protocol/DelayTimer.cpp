#include "protocol/DelayTimer.h"

#include <utility>

#include "common/AsioTimer.h"
#include "protocol/DelayRange.h"

namespace kvproxy {

void replyAfter(const std::shared_ptr<AsioTimer>& timer, int32_t delayMs, std::function<void()> action)
{
    if (!timer || timer->isHalted()) {
        return;
    }
    std::weak_ptr<AsioTimer> weak = timer;
    timer->async_wait_times(AsioClock::duration(delayTicks(delayMs)), [weak, action = std::move(action)] {
        // Cancelling from inside the action ends the repetition: the reply goes out once.
        if (auto self = weak.lock()) {
            self->cancel();
        }
        action();
    });
}

} // namespace kvproxy
