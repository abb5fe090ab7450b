// The hook through which the machine's hosts entries reach the hosts overrides. The base monitor
// reports nothing: start succeeds and the callback is never called.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace kvproxy {

class HostMonitorBase {
public:
    // Local address -> domain, as the machine's hosts entries give them.
    using Callback = std::function<void(std::map<std::string, std::string>&)>;

    virtual ~HostMonitorBase() = default;

    // A monitor keeps the callback only while it may still call it; it may call it from a
    // thread of its own. The base keeps nothing.
    virtual bool start(Callback callback)
    {
        (void)callback;
        return true;
    }
    // After stop returns the callback is no longer called.
    virtual void stop() {}
};

} // namespace kvproxy
