// Reads the time of day for kvproxy::AsioClock.
#include "common/AsioClock.h"

#include <sys/time.h>

namespace kvproxy {

AsioClock::time_point AsioClock::now()
{
    timeval tv{};
    if (::gettimeofday(&tv, nullptr) != 0) {
        throw get_time_error();
    }
    return time_point(duration(ticksFromTimeOfDay(tv.tv_sec, tv.tv_usec)));
}

} // namespace kvproxy
