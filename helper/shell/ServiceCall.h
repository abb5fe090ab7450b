// The service channel's call envelope, {"id": N, "method": "...", "args": [...]}, as read from a
// frame's body that any permitted client sent. Pure: a call, or none for a body that is no call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/document.h>

namespace kvshell {

struct ServiceCall {
    uint64_t id = 0;
    std::string method;
    // Always an array: missing or non-array "args" read as no arguments.
    rapidjson::Document args;

    // The argument at `index` when it is an object, written compactly; none otherwise.
    std::optional<std::string> objectArgument(size_t index) const;
    // The argument at `index` when it is a string.
    std::optional<std::string> stringArgument(size_t index) const;
};

// None for a body that is no JSON object (or nests deeper than the engine reads), or whose "id" is
// no unsigned 64-bit number or whose "method" is no string.
std::optional<ServiceCall> parseServiceCall(const std::string& body);

} // namespace kvshell
