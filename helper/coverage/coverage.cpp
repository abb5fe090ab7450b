// Recognition and checking of the coverage control command. The operations record nothing.
#include "coverage/coverage.h"

#include <mutex>

#include "common/FarloLog.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

std::mutex& coverageMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

uint32_t handleCoverageCommand(const std::string& text)
{
    // A leading byte order mark is skipped; text that is not JSON has no members.
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* coverage = json::objectMember(document, "coverage");
    const JsonValue* operation = coverage != nullptr ? json::stringMember(*coverage, "operation") : nullptr;
    if (operation == nullptr) {
        return CoverageNotACommand;
    }
    const std::string op(operation->GetString(), operation->GetStringLength());
    if (op == "flush") {
        return CoverageFlushed;
    }
    if (op == "start") {
        const JsonValue* prefix = json::member(*coverage, "gcov_prefix");
        if (prefix == nullptr) {
            KV_LOG_ERROR("start coverage: not found gcov_prefix");
        } else if (!prefix->IsString()) {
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
