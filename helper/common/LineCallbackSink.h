// The logger's one sink: hands each formatted line to the engine client's line callback, one whole
// line at a time under the sink's mutex.
#pragma once

#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "common/FarloLog.h"

namespace kvproxy {

class LineCallbackSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LineCallbackSink(FarloLog::LineCallback callback) : m_callback(std::move(callback)) {}

protected:
    // spdlog::sinks::base_sink
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (m_callback) {
            m_callback(std::string(formatted.data(), formatted.size()));
        }
    }
    void flush_() override {}

private:
    FarloLog::LineCallback m_callback;
};

} // namespace kvproxy
