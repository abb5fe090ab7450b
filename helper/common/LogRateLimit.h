// Holds a line that repeats for one cause (a listener out of descriptors, say, failing the same
// way for every datagram or connection) to one a second: the first line of a cause in a second is
// written, the others of that second are counted, and their number goes with the next line
// written for that cause. The causes remembered are bounded. Engine thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "common/FarloLog.h"

namespace kvproxy {

class LogRateLimit {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kInterval{1000};
    // Causes remembered at the most; past it, those whose second is over are forgotten.
    static constexpr size_t kMaxCauses = 64;

    // `clock`: tests replace the steady clock.
    explicit LogRateLimit(Clock clock = &std::chrono::steady_clock::now);

    // Whether a line of `cause` may be written now. When it may, `held` is how many lines of that
    // cause were held back since the last one written (0 for none).
    bool allow(const std::string& cause, uint64_t& held);

private:
    struct Cause {
        std::chrono::steady_clock::time_point written;
        uint64_t held = 0;
    };
    Clock m_clock;
    std::map<std::string, Cause> m_causes;
};

// The text of a log line (cut as the logger cuts it).
std::string logLineText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kvproxy

// Writes the error line of FORMAT (its cause) unless `limit` held that cause back this second; a
// line written after lines held back says how many.
#define KV_LOG_ERROR_LIMITED(LIMIT, FORMAT, ...)                                                                       \
    do {                                                                                                               \
        ::kvproxy::FarloLog* kvLimitedLog_ = ::kvproxy::Singleton<::kvproxy::FarloLog>::instance();                    \
        uint64_t kvHeld_ = 0;                                                                                          \
        if (kvLimitedLog_->enabled(::kvproxy::FarloLog::Err) && (LIMIT).allow(FORMAT, kvHeld_)) {                      \
            if (kvHeld_ == 0) {                                                                                        \
                kvLimitedLog_->error(::kvproxy::logFileName(__FILE__), __LINE__, FORMAT __VA_OPT__(, ) __VA_ARGS__);   \
            } else {                                                                                                   \
                kvLimitedLog_->error(::kvproxy::logFileName(__FILE__), __LINE__, "%s (%llu more like it held back)",   \
                                     ::kvproxy::logLineText(FORMAT __VA_OPT__(, ) __VA_ARGS__).c_str(),                \
                                     static_cast<unsigned long long>(kvHeld_));                                        \
            }                                                                                                          \
        }                                                                                                              \
    } while (0)
