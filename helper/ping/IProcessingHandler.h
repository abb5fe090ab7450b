// A handler of one operation type of a game's {"operations": [{"type", "value"}]} document.
#pragma once

#include <cstdint>

#include "common/JsonValue.h"

namespace kvproxy {

class IProcessingHandler {
public:
    virtual ~IProcessingHandler() = default;

    // Applies one operation's "value" for a game. Runs on the engine thread; the value belongs to
    // the caller's document and is only valid during the call.
    virtual void handle(const JsonValue& value, uint32_t gameId) = 0;
};

} // namespace kvproxy
