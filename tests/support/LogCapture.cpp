/*
 * Routes the process-wide logger's lines into a mutex-guarded list and answers queries from copies
 * of it, so a test may read while other threads log.
 */
#include "support/LogCapture.h"

namespace kvtest {

LogCapture::LogCapture(uint32_t level)
{
    auto* log = kvproxy::Singleton<kvproxy::FarloLog>::instance();
    log->shutdown();
    log->init([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    });
    log->setLevel(level);
}

LogCapture::~LogCapture()
{
    // The installed callback holds this object's address, so the logger is shut down before the
    // mutex and the lines are destroyed.
    kvproxy::Singleton<kvproxy::FarloLog>::instance()->shutdown();
}

std::vector<std::string> LogCapture::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& line : m_lines) {
        // "[date time] [proxy] [level] message\n"
        size_t pos = line.find("] [", line.find("] [") + 3);
        // For "[d t] [p] [info] hi\n" pos is 8, the search from 11 finds "] " at 15, and the text
        // from 17 on is kept. A line without two "] [" stays whole.
        std::string message = pos == std::string::npos ? line : line.substr(line.find("] ", pos + 3) + 2);
        if (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        result.push_back(message);
    }
    return result;
}

std::string LogCapture::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const auto& line : m_lines) {
        all += line;
    }
    return all;
}

bool LogCapture::contains(const std::string& fragment) const
{
    return count(fragment) != 0;
}

size_t LogCapture::count(const std::string& fragment) const
{
    size_t found = 0;
    // messages() takes the lock itself, so it must not be held here.
    for (const auto& message : messages()) {
        if (message.find(fragment) != std::string::npos) {
            ++found;
        }
    }
    return found;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

} // namespace kvtest
