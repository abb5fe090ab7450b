// The engine's delays stated in milliseconds, as its timers count them.
#pragma once

#include <cstdint>

#include "common/AsioClock.h"

namespace kvproxy {

// ms + 3 * ms / 128 ticks of 1/1024 s (1.0234 ticks a millisecond, a hair under the exact 1.024;
// truncated), in 64 bits so that no 32-bit count overflows.
constexpr AsioClock::duration ticksFromMilliseconds(uint32_t ms) noexcept
{
    const auto wide = static_cast<AsioClock::rep>(ms);
    return AsioClock::duration(wide + (3 * wide) / 128);
}

} // namespace kvproxy
