// A periodic prober of one destination: once per interval it sends a probe and hands its user the
// round-trip time in milliseconds, or -1 when the interval ended without a matching reply, and it
// keeps the destination's running delay figures. Held by shared pointer; engine thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "ping/pinger/DelayAccounting.h"

namespace kvproxy {

class Pinger {
public:
    using ResultHandler = std::function<void(int32_t)>;

    virtual ~Pinger() = default;

    // Keeps the handler and begins. Once per pinger: a stopped pinger is not started again.
    virtual void start(ResultHandler handler) = 0;
    // Drops the handler (nothing is called afterwards), ends the pings; the figures stay.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual std::string getProtocol() const = 0;
    // The destination as resolved; "0.0.0.0" until then.
    virtual std::string getAddress() const = 0;
    virtual uint16_t getPort() const = 0;
    virtual uint32_t getInterval() const = 0;
    virtual bool isSendOnly() const = 0;
    virtual PingSummary getSummary() const = 0;
    // The last delays, oldest first.
    virtual const std::deque<uint32_t>& getDelays() const = 0;
};

} // namespace kvproxy
