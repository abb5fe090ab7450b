// One line per cause per second.
#include "common/LogRateLimit.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <utility>

namespace kvproxy {

LogRateLimit::LogRateLimit(Clock clock) : m_clock(std::move(clock))
{
}

bool LogRateLimit::allow(const std::string& cause, uint64_t& held)
{
    const auto now = m_clock();
    auto found = m_causes.find(cause);
    if (found != m_causes.end() && now - found->second.written < kInterval) {
        ++found->second.held;
        return false;
    }
    if (found == m_causes.end()) {
        if (m_causes.size() >= kMaxCauses) {
            // Causes whose second is over make room (what they held back goes unsaid).
            for (auto it = m_causes.begin(); it != m_causes.end();) {
                it = now - it->second.written >= kInterval ? m_causes.erase(it) : std::next(it);
            }
        }
        if (m_causes.size() >= kMaxCauses) {
            held = 0; // written, and not remembered: the table stays bounded
            return true;
        }
        found = m_causes.emplace(cause, Cause{}).first;
    }
    held = found->second.held;
    found->second = Cause{now, 0};
    return true;
}

std::string logLineText(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return length < 0 ? std::string() : std::string(text);
}

} // namespace kvproxy
