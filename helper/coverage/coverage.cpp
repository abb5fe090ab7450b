// Recognition and checking of the coverage control command. The operations record nothing.
#include "coverage/coverage.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "common/FarloLog.h"

namespace kvproxy {

namespace {

std::mutex& coverageMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

uint32_t handleCoverageCommand(const std::string& json)
{
    // A leading byte order mark is skipped; text that is not JSON parses as a discarded value.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (!document.is_object()) {
        return CoverageNotACommand;
    }
    const auto coverage = document.find("coverage");
    if (coverage == document.end() || !coverage->is_object()) {
        return CoverageNotACommand;
    }
    const auto operation = coverage->find("operation");
    if (operation == coverage->end() || !operation->is_string()) {
        return CoverageNotACommand;
    }
    const std::string& op = operation->get_ref<const std::string&>();
    if (op == "flush") {
        return CoverageFlushed;
    }
    if (op == "start") {
        const auto prefix = coverage->find("gcov_prefix");
        if (prefix == coverage->end()) {
            KV_LOG_ERROR("start coverage: not found gcov_prefix");
        } else if (!prefix->is_string()) {
            KV_LOG_ERROR("start coverage: invalid type of gcov_prefix");
        }
        return CoverageStarted;
    }
    if (op == "stop") {
        std::lock_guard<std::mutex> lock(coverageMutex());
        return CoverageStopped;
    }
    KV_LOG_ERROR("coverage: not supported %s", op.c_str());
    return CoverageUnsupported;
}

} // namespace kvproxy
