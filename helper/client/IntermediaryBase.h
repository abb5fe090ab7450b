// The message hub's interface: how inputs, packet processors, control sessions and detectors
// post upward without knowing each other. All calls come on the engine thread.
#pragma once

#include <cstdint>
#include <memory>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"
#include "session/OutputTransportBase.h"

namespace kvproxy {

// Tun message types (the hub's table in Intermediary.cpp says who posts which).
enum TunMessageType : uint32_t {
    kTunConnected = 0,     // the tun device is up; buffer: the device JSON
    kTunPacketToInput = 1, // an IP packet for the device
    kTunPacketToProcessor = 2,
    kTunError = 3,          // the device could not be set up; buffer: {"errno", "message"}
    kTunPacketToTunnel = 5, // mode 1: a device packet classified "tunnel"
    kRpcInputReady = 6,
    kRpcInputFailed = 9,
    kWifiLinkChosen = 10,
    kMobileLinkChosen = 11,
    kHookInputReady = 13,
    kNetworkChanged = 14,
};

class IntermediaryBase {
public:
    virtual ~IntermediaryBase() = default;

    // `value` is usually a game id. The buffer may be empty; the hub may pass it on.
    virtual void onTunMessage(uint32_t type, BufferPtr& buffer, uint32_t value) = 0;
    // The transport of a new flow: `remote` is its destination side, `local` its source side.
    // Empty when no control object made one.
    virtual std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter& remote, EndPointAdapter& local,
                                                               uint32_t gameId) = 0;
};

} // namespace kvproxy
