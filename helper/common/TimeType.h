// Engine time in ticks of 1/1024 second: 1,024 ticks are one second, 61,440 one minute. Timers
// take their durations in these ticks (common/AsioClock.h converts them tick for tick).
#pragma once

#include <cstdint>

namespace kvproxy {

template <typename T> class TimeTypeT {
public:
    static constexpr T ticksPerSecond = 1024;

    class Duration {
    public:
        constexpr Duration() noexcept = default;
        static constexpr Duration ticks(T n) noexcept { return Duration(n); }
        static constexpr Duration seconds(T n) noexcept { return Duration(n * ticksPerSecond); }
        // Truncated to whole ticks.
        static constexpr Duration milliseconds(T n) noexcept { return Duration(n * ticksPerSecond / 1000); }

        constexpr T raw() const noexcept { return m_ticks; }
        constexpr bool operator==(const Duration&) const noexcept = default;

    private:
        constexpr explicit Duration(T n) noexcept : m_ticks(n) {}
        T m_ticks = 0;
    };

    constexpr TimeTypeT() noexcept = default;
    constexpr explicit TimeTypeT(T ticks) noexcept : m_ticks(ticks) {}
    constexpr T raw() const noexcept { return m_ticks; }

private:
    T m_ticks = 0;
};

using TimeType = TimeTypeT<unsigned long>;
static_assert(sizeof(TimeType::Duration) == 8, "a duration is a 64-bit tick count");

} // namespace kvproxy
