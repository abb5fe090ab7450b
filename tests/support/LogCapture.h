// Collects the engine logger's lines for a test: installs a capturing callback on the process-wide
// logger for the capture's lifetime and shuts the logger down again at the end.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/FarloLog.h"

namespace kvtest {

class LogCapture {
public:
    explicit LogCapture(uint32_t level = kvproxy::FarloLog::Debug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The message texts (the part after "[level] ", without the newline), in order.
    std::vector<std::string> messages() const;
    // Whole lines joined, for failure output.
    std::string text() const;
    // True when some message contains `fragment`.
    bool contains(const std::string& fragment) const;
    // How many messages contain `fragment`.
    size_t count(const std::string& fragment) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace kvtest
