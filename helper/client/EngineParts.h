// What the engine client builds for its control mode but later subsystems implement: the relay
// control objects, the packet processors, the network detection and the tun client. The engine
// client asks this one object for each of them, so each implementation plugs in here (the
// built-in parts, EngineParts::builtIn(), make what this build has) and tests run the whole start
// sequence with stand-ins. Every call runs on the engine thread, except the control objects of
// start(), made on its thread before the event loop runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/TunDevice.h"
#include "common/LinkPath.h"

namespace kvproxy {

class ControlBase;
class DataProcessDelegator;
class HaProxyControlSession;
class LocalControlSession;
class NetworkDetectionBase;
class clientSessionDelegator;

using IoContextPtr = std::shared_ptr<boost::asio::io_context>;

class EngineParts {
public:
    virtual ~EngineParts() = default;

    // The built-in parts of this build (shared, stateless).
    static std::shared_ptr<EngineParts> builtIn();

    // Relay control objects. Each reports to `delegator` with the mode it was made with.
    virtual std::shared_ptr<ControlBase> makeControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                            uint32_t gameId, uint32_t mode);
    virtual std::shared_ptr<ControlBase> makeHookControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                                uint32_t gameId, uint32_t mode);
    // Made with its links already set.
    virtual std::shared_ptr<ControlBase> makeHopControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                               uint32_t gameId, uint32_t mode,
                                                               const std::vector<LinkPath>& serverNodes);
    virtual std::shared_ptr<ControlBase> makeVlessControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                                 uint32_t gameId, uint32_t mode);
    // Null where none can be made: the engine then refuses the VPN mode with `refusal`, which a
    // part sets to why (left empty: this build has no VPN control manager).
    virtual std::shared_ptr<ControlBase> makeVpnControlManager(clientSessionDelegator* delegator, IoContextPtr io,
                                                               uint32_t gameId, uint32_t mode, std::string& refusal);
    // mode 13 "cn2", 14 "cn2_download".
    virtual std::shared_ptr<ControlBase> makeCn2ControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                               uint32_t gameId, uint32_t mode);
    virtual std::shared_ptr<ControlBase> makeMultiAreaControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                                     uint32_t gameId, const std::string& area);
    virtual std::shared_ptr<HaProxyControlSession> makeHaProxyControlSession(clientSessionDelegator* delegator,
                                                                             IoContextPtr io, uint32_t gameId,
                                                                             const std::string& outTag);
    virtual std::shared_ptr<ControlBase> makeMultiAreaHopControlSession(clientSessionDelegator* delegator,
                                                                        IoContextPtr io, uint32_t gameId,
                                                                        const std::string& area,
                                                                        const std::vector<LinkPath>& links);
    // The relay tunnel of a game added by a process divert (reports mode 6).
    virtual std::shared_ptr<ControlBase> makeMultiProcessControlSession(clientSessionDelegator* delegator,
                                                                        IoContextPtr io, uint32_t gameId);
    virtual std::shared_ptr<LocalControlSession> makeLocalControlSession(IoContextPtr io);

    // Packet processors; null where this build has none (the engine then refuses the mode).
    virtual std::shared_ptr<DataProcessDelegator> makeLwipManager(IoContextPtr io, uint32_t gameId);
    virtual std::shared_ptr<DataProcessDelegator> makeRpcManager(IoContextPtr io, uint32_t gameId);
    virtual std::shared_ptr<DataProcessDelegator> makeHookManager(IoContextPtr io, uint32_t gameId);
    virtual std::shared_ptr<DataProcessDelegator> makeHttpManager(IoContextPtr io,
                                                                  std::shared_ptr<DataProcessDelegator> processor);
    virtual std::shared_ptr<NetworkDetectionBase>
    makeNetworkDetection(IoContextPtr io, clientSessionDelegator* delegator, uint32_t gameId);
    // Empty where this build has no tun device layer.
    virtual TunDeviceFactory tunDeviceFactory();
};

} // namespace kvproxy
