// Engine logger: printf formatting into a stack buffer, then spdlog's full line pattern, then the
// line callback.
#include "common/FarloLog.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "common/LineCallbackSink.h"

namespace kvproxy {

namespace {

constexpr size_t kMessageLimit = 4096; // 4,095 characters and the terminating NUL
constexpr const char* kLoggerName = "proxy";
// spdlog's default full pattern; the message carries its own newline, so the formatter adds none.
constexpr const char* kLinePattern = "[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] %v";

} // namespace

std::shared_ptr<spdlog::logger> FarloLog::activeLogger() const
{
    // A cheap way out without the lock while logging is off. The pointer can still be null if
    // shutdown runs between this check and the lock, so the caller tests it.
    if (!m_active.load(std::memory_order_acquire)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logger;
}

void FarloLog::logAt(uint32_t level, const char* format, va_list args)
{
    std::shared_ptr<spdlog::logger> logger = activeLogger();
    if (!logger) {
        return;
    }
    const auto spdLevel = static_cast<spdlog::level::level_enum>(level);
    // A filtered line would be dropped by the logger anyway; skip the formatting work.
    if (logger->should_log(spdLevel)) {
        char buffer[kMessageLimit];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        // The text goes in as an argument, not as the format, so braces in a message such as
        // "{id}" are printed rather than parsed.
        logger->log(spdLevel, "{}\n", static_cast<const char*>(buffer));
        logger->flush();
    }
}

// The methods differ only in name and level. Each runs va_start and va_end itself, because only
// the function declared with the ellipsis can open its argument list; logAt takes the opened list.
#define KV_FARLOLOG_CALL(METHOD, LEVEL)                                                                                \
    void FarloLog::METHOD(const char* /*file*/, unsigned /*line*/, const char* format, ...)                            \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        logAt(LEVEL, format, args);                                                                                    \
        va_end(args);                                                                                                  \
    }

KV_FARLOLOG_CALL(error, Err)
KV_FARLOLOG_CALL(warn, Warn)
KV_FARLOLOG_CALL(info, Info)
KV_FARLOLOG_CALL(debug, Debug)
KV_FARLOLOG_CALL(trace, Trace)

#undef KV_FARLOLOG_CALL

void FarloLog::init(LineCallback callback)
{
    if (m_initCount.load() == 0) {
        try {
            auto sink = std::make_shared<LineCallbackSink>(std::move(callback));
            auto logger = std::make_shared<spdlog::logger>(kLoggerName, sink);
            logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
                kLinePattern, spdlog::pattern_time_type::local, std::string()));
            // Registration comes before set_level, which reaches registered loggers. It throws
            // spdlog_ex if the name is taken, and the catch below then leaves m_active false, so
            // log calls stay silent.
            spdlog::register_logger(logger);
            spdlog::set_level(spdlog::level::info);
            m_level.store(Info, std::memory_order_relaxed);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_logger = std::move(logger);
            }
            // Set last, so a thread that sees true also finds the logger stored above.
            m_active.store(true, std::memory_order_release);
        } catch (const spdlog::spdlog_ex& error) {
            std::cout << "Log init failed: " << error.what() << "\n";
        }
    }
    m_initCount.fetch_add(1);
}

void FarloLog::shutdown()
{
    // Back to zero so that the next init builds a logger instead of only counting.
    m_initCount.store(0);
    m_active.store(false, std::memory_order_release);
    std::shared_ptr<spdlog::logger> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out so that this reference is released after the lock; a log call that already
        // took its copy finishes on it.
        old.swap(m_logger);
    }
    // Also frees the logger's name, without which register_logger would throw in the next init.
    spdlog::drop_all();
}

void FarloLog::setLevel(uint32_t level)
{
    // A number past "off" would name no level at all.
    const uint32_t clamped = level > Off ? Off : level;
    // The level is kept twice, in spdlog for should_log and in m_level for enabled(). Change both
    // together, or the macros filter differently from the logger.
    spdlog::set_level(static_cast<spdlog::level::level_enum>(clamped));
    m_level.store(clamped, std::memory_order_relaxed);
}

// Matching is exact and case-sensitive: "debug" falls through to Info. No name selects Trace.
int32_t FarloLog::levelFromName(const std::string& name)
{
    if (name == "DEBUG" || name == "TRACE") {
        return Debug;
    }
    if (name == "INFO") {
        return Info;
    }
    if (name == "WARN") {
        return Warn;
    }
    if (name == "ERR" || name == "ERROR" || name == "FATAL") {
        return Err;
    }
    return Info;
}

} // namespace kvproxy
