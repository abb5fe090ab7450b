// One event for the app, as the engine client hands it to the shell's event callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kvproxy {

struct UploadEvent {
    uint32_t clientMode = 0; // "client"."mode" of the start configuration
    uint32_t eventId = 0;    // "client"."eventId" of the main record
    std::string message;
    int32_t code = 0;
    std::string eventName;
    int32_t detail = -1;
    std::string detailText;
};

using UploadEventCallback = std::function<void(UploadEvent& event)>;

// The default message of an event code, chosen by the code's signed remainder modulo 100000;
// empty for codes without one.
std::string defaultEventMessage(int32_t code);

} // namespace kvproxy
