// The built-in engine parts: the relay control sessions of this build (the VPN mode uses the
// relay session until its own control object exists), the hop control sessions of the multi-hop
// and multi-area modes, the VLESS control object, no packet
// processor, no network detection, and the system's tun device through the tun device layer.
#include "client/EngineParts.h"

#include "lwip/LwipManager.h"

#include "client/DataProcessDelegator.h"
#include "client/NetworkDetectionBase.h"
#include "client/SystemTunDevice.h"
#include "common/FarloLog.h"
#include "network/NetworkDetectionManager.h"
#include "multi_hop_session/HopControlSession.h"
#include "multi_hop_session/MultiAreaHopControlSession.h"
#include "session/Cn2ControlSession.h"
#include "session/ControlSession.h"
#include "session/HaProxyControlSession.h"
#include "session/HookControlSession.h"
#include "session/LocalControlSession.h"
#include "session/MultiAreaControlSession.h"
#include "session/MultiProcessControlSession.h"
#include "session/RelayTunnels.h"
#include "session/VlessControlSession.h"

namespace kvproxy {

std::shared_ptr<EngineParts> EngineParts::builtIn()
{
    static const std::shared_ptr<EngineParts> parts = std::make_shared<EngineParts>();
    return parts;
}

std::shared_ptr<ControlBase> EngineParts::makeControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                             uint32_t gameId, uint32_t mode)
{
    return std::make_shared<ControlSession>(delegator, std::move(io), gameId, mode);
}

std::shared_ptr<ControlBase> EngineParts::makeHookControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                                 uint32_t gameId, uint32_t mode)
{
    return std::make_shared<HookControlSession>(delegator, std::move(io), gameId, mode);
}

std::shared_ptr<ControlBase> EngineParts::makeHopControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                                uint32_t gameId, uint32_t mode,
                                                                const std::vector<LinkPath>& serverNodes)
{
    auto session = std::make_shared<HopControlSession>(delegator, std::move(io), gameId, mode);
    session->setNodeEntries(serverNodes);
    return session;
}

std::shared_ptr<ControlBase> EngineParts::makeVlessControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                                  uint32_t gameId, uint32_t mode)
{
    // Its sockets to the server and its direct UDP sockets stay out of the tunnel like every
    // relay socket.
    return std::make_shared<VlessControlSession>(delegator, std::move(io), gameId, mode, protectedSockets());
}

std::shared_ptr<ControlBase> EngineParts::makeVpnControlManager(clientSessionDelegator* delegator, IoContextPtr io,
                                                                uint32_t gameId, uint32_t mode)
{
    return makeControlSession(delegator, std::move(io), gameId, mode);
}

std::shared_ptr<ControlBase> EngineParts::makeCn2ControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                                uint32_t gameId, uint32_t mode)
{
    return std::make_shared<Cn2ControlSession>(delegator, std::move(io), gameId, mode);
}

std::shared_ptr<ControlBase> EngineParts::makeMultiAreaControlSession(clientSessionDelegator* delegator,
                                                                      IoContextPtr io, uint32_t gameId,
                                                                      const std::string& area)
{
    return std::make_shared<MultiAreaControlSession>(delegator, std::move(io), gameId, area);
}

std::shared_ptr<HaProxyControlSession> EngineParts::makeHaProxyControlSession(clientSessionDelegator* delegator,
                                                                              IoContextPtr io, uint32_t gameId,
                                                                              const std::string& outTag)
{
    return std::make_shared<HaProxyControlSession>(delegator, std::move(io), gameId, outTag);
}

std::shared_ptr<ControlBase> EngineParts::makeMultiAreaHopControlSession(clientSessionDelegator* delegator,
                                                                         IoContextPtr io, uint32_t gameId,
                                                                         const std::string& area,
                                                                         const std::vector<LinkPath>& links)
{
    auto session = std::make_shared<MultiAreaHopControlSession>(delegator, std::move(io), gameId, area);
    session->setNodeEntries(links);
    return session;
}

std::shared_ptr<ControlBase> EngineParts::makeMultiProcessControlSession(clientSessionDelegator* delegator,
                                                                         IoContextPtr io, uint32_t gameId)
{
    return std::make_shared<MultiProcessControlSession>(delegator, std::move(io), gameId);
}

std::shared_ptr<LocalControlSession> EngineParts::makeLocalControlSession(IoContextPtr io)
{
    return std::make_shared<LocalControlSession>(std::move(io), protectedSockets().protect);
}

std::shared_ptr<DataProcessDelegator> EngineParts::makeLwipManager(IoContextPtr io, uint32_t gameId)
{
    return std::make_shared<LwipManager>(std::move(io), gameId);
}

std::shared_ptr<DataProcessDelegator> EngineParts::makeRpcManager(IoContextPtr /*io*/, uint32_t /*gameId*/)
{
    KV_LOG_WARN("no rpc hand-over processor is built into this engine");
    return nullptr;
}

std::shared_ptr<DataProcessDelegator> EngineParts::makeHookManager(IoContextPtr /*io*/, uint32_t /*gameId*/)
{
    KV_LOG_WARN("no hook processor is built into this engine");
    return nullptr;
}

std::shared_ptr<DataProcessDelegator> EngineParts::makeHttpManager(IoContextPtr /*io*/,
                                                                   std::shared_ptr<DataProcessDelegator> /*processor*/)
{
    KV_LOG_WARN("no http-filter processor is built into this engine");
    return nullptr;
}

std::shared_ptr<NetworkDetectionBase>
EngineParts::makeNetworkDetection(IoContextPtr io, clientSessionDelegator* delegator, uint32_t gameId)
{
    return std::make_shared<NetworkDetectionManager>(std::move(io), delegator, gameId);
}

TunDeviceFactory EngineParts::tunDeviceFactory()
{
    return SystemTunDevice::factory();
}

} // namespace kvproxy
