// What control objects (and the delay detection) report to the engine client: connected and
// closed relay sessions, and events for the app. The engine client implements it; calls come on
// the engine thread, events possibly from other threads.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

class clientSessionDelegator {
public:
    virtual ~clientSessionDelegator() = default;

    // A relay control session has logged in; `mode` is the control mode it was made with.
    virtual void sessionConnected(uint32_t mode, uint32_t gameId) = 0;
    // A relay control session has closed for good: the whole engine stops.
    virtual void sessionClosed(uint32_t mode, uint32_t gameId) = 0;
    // Raises an event for the app; an empty message is replaced by the default text of its code.
    virtual void uploadDetailedEvent(uint32_t code, const std::string& eventName, int detail,
                                     const std::string& detailText, const std::string& message) = 0;
    // Raises an event for the app as it is ("HAP_UPLOAD" is dropped).
    virtual void uploadEvent(uint32_t code, const std::string& eventName, const std::string& message) = 0;
};

} // namespace kvproxy
