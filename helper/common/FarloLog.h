// The engine logger. Every engine component logs through it with a printf-style call; each line
// leaves the engine at once through the line callback that the engine client installs. There is
// no log file. Before init and after shutdown, log calls do nothing.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/Singleton.h"

namespace spdlog {
class logger;
}

namespace kvproxy {

class FarloLog {
public:
    using LineCallback = std::function<void(const std::string&)>;

    // Level numbers are spdlog's: 0 trace, 1 debug, 2 info, 3 warn, 4 err, 5 critical, 6 off.
    enum Level : uint32_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Err = 4, Critical = 5, Off = 6 };

    // Each call takes the caller's source file base name and line (neither is printed), a printf
    // format and its arguments. The message is cut to 4,095 characters.
    void error(const char* file, unsigned line, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void info(const char* file, unsigned line, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void warn(const char* file, unsigned line, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void debug(const char* file, unsigned line, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void trace(const char* file, unsigned line, const char* format, ...) __attribute__((format(printf, 4, 5)));

    // Installs the line callback on the first call after construction or shutdown; later calls
    // only count. The level starts at info.
    void init(LineCallback callback);
    // Stops delivery and drops every logger from spdlog's registry, so init can run again.
    void shutdown();
    // Sets the level of every registered logger and the default for loggers made later.
    void setLevel(uint32_t level);
    // Whether a line of that level would be written now. The log macros ask first, so a filtered
    // line costs neither its arguments nor its formatting.
    bool enabled(uint32_t level) const
    {
        return m_active.load(std::memory_order_acquire) && level >= m_level.load(std::memory_order_relaxed);
    }
    // "DEBUG"/"TRACE" 1, "INFO" 2, "WARN" 3, "ERR"/"ERROR"/"FATAL" 4, anything else 2.
    static int32_t levelFromName(const std::string& name);

private:
    void logAt(uint32_t level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    std::shared_ptr<spdlog::logger> activeLogger() const;

    // Log calls may race init/shutdown on other threads: the active logger is swapped under
    // m_mutex and each call works on its own copy, so a shutdown never frees a logger in use.
    mutable std::mutex m_mutex;
    std::shared_ptr<spdlog::logger> m_logger;
    std::atomic<bool> m_active{false};
    std::atomic<uint32_t> m_level{Info};
    std::atomic<int32_t> m_initCount{0};
};

// Base name of a source path, computed at compile time for the log macros.
constexpr const char* logFileName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            name = p + 1;
        }
    }
    return name;
}

} // namespace kvproxy

#define KV_LOG_AT(METHOD, LEVEL, ...)                                                                                  \
    do {                                                                                                               \
        ::kvproxy::FarloLog* kvLog_ = ::kvproxy::Singleton<::kvproxy::FarloLog>::instance();                           \
        if (kvLog_->enabled(::kvproxy::FarloLog::LEVEL)) {                                                             \
            kvLog_->METHOD(::kvproxy::logFileName(__FILE__), __LINE__, __VA_ARGS__);                                   \
        }                                                                                                              \
    } while (0)
#define KV_LOG_ERROR(...) KV_LOG_AT(error, Err, __VA_ARGS__)
#define KV_LOG_WARN(...) KV_LOG_AT(warn, Warn, __VA_ARGS__)
#define KV_LOG_INFO(...) KV_LOG_AT(info, Info, __VA_ARGS__)
#define KV_LOG_DEBUG(...) KV_LOG_AT(debug, Debug, __VA_ARGS__)
#define KV_LOG_TRACE(...) KV_LOG_AT(trace, Trace, __VA_ARGS__)
