// What control sessions and the configuration appliers report to the engine client: app-visible
// events. The engine client implements it; calls come on the engine thread.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

class clientSessionDelegator {
public:
    virtual ~clientSessionDelegator() = default;

    // Raises an event for the app; an empty message is replaced by the default text of its code.
    virtual void uploadDetailedEvent(uint32_t code, const std::string& eventName, uint32_t detail,
                                     const std::string& detailText, const std::string& message) = 0;
};

} // namespace kvproxy
