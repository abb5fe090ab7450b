// A control object: one path on which the engine can carry a game's flows (the relay control
// session and its variants, the direct outbound, hop and VLESS sessions, the VPN-mode manager).
// The game's control session manager holds it under a divert-type name and drives it through this
// interface. Every operation runs on the engine thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "session/OutputTransportBase.h"

namespace kvproxy {

class ControlBase {
public:
    virtual ~ControlBase() = default;

    // Starting only begins the asynchronous connect and login on the event loop; the outcome
    // comes back through the object's clientSessionDelegator (sessionConnected, sessionClosed,
    // events). `start` may ignore or probe the candidate ports; `startOnPort` uses the one port.
    virtual void startOnPort(const std::string& address, uint16_t port) = 0;
    virtual void start(const std::string& address, const std::vector<uint16_t>& ports) = 0;
    // Takes the path down and releases what it holds.
    virtual void stop() = 0;

    // The operations below do nothing in an implementer that does not support them.

    // Pause and resume requests of the engine (control messages 15 and 16); true when taken.
    virtual bool pause() { return true; }
    virtual bool resume(const std::string& text) { return true; }
    // A sign of life of the relay path was seen.
    virtual void updateHeartBeat() {}
    // The tun device came up / could not be set up ({"errno", "message"} JSON or empty) / a device
    // packet for this path.
    virtual void tunConnected(BufferPtr& buffer) {}
    virtual void tunError(BufferPtr& buffer) {}
    virtual void tunReceive(BufferPtr& buffer) {}
    // The host's network path changed; the flag selects the link to use from now on.
    virtual void networkChanged(bool useMobileLink) {}
    // The output transport of one new flow over this path (`first` its destination, `second` its
    // source); empty when the path cannot make one now (for example before it is online).
    virtual std::shared_ptr<OutputTransportBase> createTcpSession(EndPointAdapter& first, EndPointAdapter& second)
    {
        return nullptr;
    }
    virtual std::shared_ptr<OutputTransportBase> createUdpSession(EndPointAdapter& first, EndPointAdapter& second)
    {
        return nullptr;
    }
    virtual std::shared_ptr<OutputTransportBase> createIcmpSession(EndPointAdapter& first, EndPointAdapter& second)
    {
        return nullptr;
    }
};

} // namespace kvproxy
