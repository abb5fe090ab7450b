// Reader of the result documents that the connectivity probes deliver: one per probe ("ip",
// "port", "protocol", "isSuccess") and a completion (any object with a boolean "isFinish"). Pure.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

struct ProbeResult {
    enum Kind { Invalid, Completion, Probe };
    Kind kind = Invalid;
    bool isSuccess = false;
    uint16_t port = 0;
    bool hasIp = false;
    std::string ip;
    bool hasProtocol = false;
    std::string protocol;
};

// Probe: an object with a boolean "isSuccess" and an unsigned "port" of at most 65535; "ip" and
// "protocol" are taken when they are texts. Anything else that is no completion is Invalid.
ProbeResult parseProbeResult(const std::string& text);

} // namespace kvproxy
