// Shell log lines with a time stamp.
#include "shell/ShellLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kvshell {

// Formats the message and the local time into fixed buffers, then writes and flushes one line
// under a lock so that threads do not mix their output.
void shellLog(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // 45000000 ns gives 45, padded to ".045".
    std::fprintf(stderr, "%s.%03ld %s\n", stamp, now.tv_nsec / 1000000, text);
    std::fflush(stderr);
}

} // namespace kvshell
