// The engine's clock for Boost.Asio waitable timers: the time of day as ticks of 1/1024 second
// since the Unix epoch. It follows the wall clock (not a steady one), as the engine's timers
// always have.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <ratio>

#include "common/TimeType.h"

namespace kvproxy {

// The time of day could not be read.
class get_time_error : public std::exception {
public:
    const char* what() const noexcept override { return "get_time_error"; }
};

class AsioClock {
public:
    using rep = int64_t;
    using period = std::ratio<1, TimeType::ticksPerSecond>;
    using duration = std::chrono::duration<rep, period>;
    using time_point = std::chrono::time_point<AsioClock, duration>;
    static constexpr bool is_steady = false;

    // Throws get_time_error when the time of day cannot be read.
    static time_point now();

    // ticks = seconds * 1024 + microseconds * 1024 / 1,000,000 (truncated).
    static constexpr rep ticksFromTimeOfDay(int64_t seconds, int64_t microseconds) noexcept
    {
        return seconds * TimeType::ticksPerSecond + microseconds * TimeType::ticksPerSecond / 1000000;
    }

    static constexpr duration toDuration(const TimeType::Duration& d) noexcept
    {
        return duration(static_cast<rep>(d.raw()));
    }
};

} // namespace kvproxy
