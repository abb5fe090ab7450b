// Collects the engine logger's lines for the lifetime of the object, so a test can check what
// was logged. One at a time: it owns the process-wide logger while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/FarloLog.h"

namespace kvtest {

class EngineLogCapture {
public:
    explicit EngineLogCapture(uint32_t level = kvproxy::FarloLog::Trace)
    {
        auto log = kvproxy::Singleton<kvproxy::FarloLog>::instance();
        log->shutdown();
        log->init([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
        log->setLevel(level);
    }
    ~EngineLogCapture() { kvproxy::Singleton<kvproxy::FarloLog>::instance()->shutdown(); }
    EngineLogCapture(const EngineLogCapture&) = delete;
    EngineLogCapture& operator=(const EngineLogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Number of lines containing `text`.
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& line : lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // All lines joined, for failure messages.
    std::string all() const
    {
        std::string out;
        for (const std::string& line : lines()) {
            out += line;
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace kvtest
