// What every connectivity probe offers the detection that runs it, and the callback types of the
// connectivity probes. A probe is made with std::make_shared of its own class, set up by its init,
// started once by the detection (and again by itself for a retry), and stopped after its result.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ping/connectivity/ProbeDatagram.h"

namespace proxyPing {

// Receives every result document of a ping request, as JSON text.
using PingResultCallback = std::function<void(const std::string&)>;

class PingBase;
// Receives a probe's one result document and the probe itself.
using ConnectivityResultCallback = std::function<void(const std::string&, const std::shared_ptr<PingBase>&)>;

// Settings every probe of a detection shares. The local address the probes' sockets are bound
// to is not among them: each probe reads the configured one (the divert configuration's
// "local"."server"."localaddress") when it is set up.
struct ProbeSettings {
    ProbeIdentity identity;
};

class PingBase {
public:
    // Begins an attempt; always true.
    virtual bool start() = 0;
    // Closes the socket and drops the timer; the probe reports nothing more and starts no attempt.
    virtual void stop() = 0;

protected:
    // Not virtual: probes are always owned through the shared pointer they were made with.
    ~PingBase() = default;
};

} // namespace proxyPing
