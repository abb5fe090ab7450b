// A control object: the relay link (or the direct outbound) that a game's flows are handed to.
// Starting only begins the asynchronous connect and login on the event loop; the outcome comes back
// through the object's clientSessionDelegator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvproxy {

class ControlBase {
public:
    virtual ~ControlBase() = default;

    // Connects to the relay at `address`, trying the ports in order.
    virtual void start(const std::string& address, const std::vector<uint16_t>& ports) = 0;
    virtual void startOnPort(const std::string& address, uint16_t port) = 0;
    virtual void stop() = 0;
};

} // namespace kvproxy
