// The engine's one way to tell the app something besides a log line: an event with a numeric
// code, a name and a message (often a JSON text), optionally with a detail number and text.
//
// Any engine component may raise one, on any thread:
//
//     Singleton<EventUpLoad>::instance()->upload(0, "REPORT_MAC_SHARE_START", json);
//
// The engine client installs the two callbacks when it is initialised and removes them when it
// is de-initialised; outside that span events are dropped without a trace. The callbacks run
// synchronously on the raising thread, so a raiser must not hold a lock the app side could need.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/Singleton.h"

namespace kvproxy {

class EventUpLoad {
public:
    using Callback = std::function<void(uint32_t code, const std::string& eventName, const std::string& message)>;
    using DetailedCallback = std::function<void(uint32_t code, const std::string& eventName, int detail,
                                                const std::string& detailText, const std::string& message)>;

    virtual ~EventUpLoad() = default;

    // Replaces both callbacks (either may be empty).
    void setCallbacks(Callback callback, DetailedCallback detailed);
    void clearCallbacks();

    // Raise an event; nothing happens while no callback is installed.
    void upload(uint32_t code, std::string eventName, std::string message);
    void uploadDetailed(uint32_t code, std::string eventName, int detail, std::string detailText, std::string message);

private:
    // Guards only the two members: a callback is copied under the lock and called outside it, so
    // a callback may raise further events or clear the callbacks.
    std::mutex m_mutex;
    Callback m_callback;
    DetailedCallback m_detailed;
};

} // namespace kvproxy
