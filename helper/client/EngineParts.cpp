// The built-in engine parts: the relay control sessions of this build, the hop control sessions
// of the multi-hop and multi-area modes, the VLESS control object, the VPN mode's control manager
// (with the login key of the VPN settings), the packet processors, the network detection, and the
// system's tun device through the tun device layer.
#include "client/EngineParts.h"

#include "lwip/LwipManager.h"

#include "client/DataProcessDelegator.h"
#include "client/LocalPeerTrust.h"
#include "client/NetworkDetectionBase.h"
#include "client/SystemTunDevice.h"
#include "common/FarloLog.h"
#include "http/HttpManager.h"
#include "multi_hop_session/HopControlSession.h"
#include "multi_hop_session/MultiAreaHopControlSession.h"
#include "network/NetworkDetectionManager.h"
#include "redirect/HookManager.h"
#include "rpc/RpcManager.h"
#include "session/Cn2ControlSession.h"
#include "session/ControlSession.h"
#include "session/HaProxyControlSession.h"
#include "session/HookControlSession.h"
#include "session/LocalControlSession.h"
#include "session/MultiAreaControlSession.h"
#include "session/MultiProcessControlSession.h"
#include "session/RelayTunnels.h"
#include "session/VlessControlSession.h"
#include "vpn/VpnControlManager.h"

namespace kvproxy {

// The function-local static is built on the first call, and the language makes that initialisation
// safe when threads race for it. Later calls hand out further references to the same object, which
// works because the class has no data members.
std::shared_ptr<EngineParts> EngineParts::builtIn()
{
    static const std::shared_ptr<EngineParts> parts = std::make_shared<EngineParts>();
    return parts;
}

// The default implementation of an overridable factory step: a derived class can replace this one
// and inherit the rest. The delegator is passed on as a plain pointer, so this call takes no
// ownership of it, while the reference to the io context is moved into the session.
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
    // The links are set while the session is still held by its concrete type; the caller receives
    // it as ControlBase, already configured.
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

// The key text is decoded before anything is built, so a bad setting creates no manager and no
// socket. `refusal` is written only on that path; on success it keeps whatever the caller put in
// it.
std::shared_ptr<ControlBase> EngineParts::makeVpnControlManager(clientSessionDelegator* delegator, IoContextPtr io,
                                                                uint32_t gameId, uint32_t mode, std::string& refusal)
{
    // The settings are read at each call, so a key changed between two calls takes effect with the
    // next manager made. An empty optional means the text could not be decoded.
    const std::optional<VpnAuthKey> key = vpnAuthKeyFromHex(vpnSettings().authKey);
    if (!key) {
        // No login message can be made without its key: the mode cannot log in at all.
        KV_LOG_ERROR("create vpn login message failed.");
        refusal = "its login key setting is not 32 hexadecimal digits";
        // The null result is what makes the engine refuse the mode, with the reason set just
        // above.
        return nullptr;
    }
    // Its socket to the server stays out of the tunnel like every relay socket.
    return std::make_shared<VpnControlManager>(delegator, std::move(io), gameId, mode, protectedSockets(), *key);
}

std::shared_ptr<ControlBase> EngineParts::makeCn2ControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                                uint32_t gameId, uint32_t mode)
{
    return std::make_shared<Cn2ControlSession>(delegator, std::move(io), gameId, mode);
}

// Takes an area where the single-relay factories take a mode, so the caller has no say here in the
// mode the session reports.
std::shared_ptr<ControlBase> EngineParts::makeMultiAreaControlSession(clientSessionDelegator* delegator,
                                                                      IoContextPtr io, uint32_t gameId,
                                                                      const std::string& area)
{
    return std::make_shared<MultiAreaControlSession>(delegator, std::move(io), gameId, area);
}

// Returns the concrete session type rather than ControlBase, so callers can use its own interface
// without a cast.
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
    // As with the single-area hop session, the links must be in place before the session is handed
    // out, because the ControlBase result no longer shows its concrete type.
    session->setNodeEntries(links);
    return session;
}

std::shared_ptr<ControlBase> EngineParts::makeMultiProcessControlSession(clientSessionDelegator* delegator,
                                                                         IoContextPtr io, uint32_t gameId)
{
    return std::make_shared<MultiProcessControlSession>(delegator, std::move(io), gameId);
}

// Unlike the relay factories it takes no delegator and no game id. It does get protectedSockets(),
// as the VLESS and VPN objects do, so that its own traffic is not captured by the tunnel again.
std::shared_ptr<LocalControlSession> EngineParts::makeLocalControlSession(IoContextPtr io)
{
    return std::make_shared<LocalControlSession>(std::move(io), protectedSockets());
}

std::shared_ptr<DataProcessDelegator> EngineParts::makeLwipManager(IoContextPtr io, uint32_t gameId)
{
    return std::make_shared<LwipManager>(std::move(io), gameId);
}

std::shared_ptr<DataProcessDelegator> EngineParts::makeRpcManager(IoContextPtr io, uint32_t gameId)
{
    auto manager = std::make_shared<RpcManager>(std::move(io), gameId);
    // Both checks are installed before the manager is returned, so the caller cannot start using
    // it without them. The peer check is also given to the hook and HTTP managers; the datagram
    // guard is set on this manager alone.
    manager->setPeerCheck(localPeerTrusted);
    manager->setDatagramGuard(guardLocalSenders);
    return manager;
}

std::shared_ptr<DataProcessDelegator> EngineParts::makeHookManager(IoContextPtr io, uint32_t gameId)
{
    auto manager = std::make_shared<HookManager>(std::move(io), gameId);
    manager->setPeerCheck(localPeerTrusted);
    return manager;
}

// The HTTP manager does not know the processor's type. It gets two callbacks instead, and the
// casts below pick the version that fits the processor. A further processor type that should work
// with the filter needs its own branch here.
std::shared_ptr<DataProcessDelegator> EngineParts::makeHttpManager(IoContextPtr io,
                                                                   std::shared_ptr<DataProcessDelegator> processor)
{
    // The main processor recorded each flow it sent to the filter's service by the local port of
    // its connection there, and decides the divert action of a flow. The gateway's decision reads
    // neither the game id nor the flag.
    using EndPoint = HttpManager::EndPoint;
    // Both callbacks stay default-constructed when the processor is null or of neither type below,
    // since a dynamic cast of a null pointer gives null as well; the manager is still made in that
    // case.
    HttpManager::RemoteLookup lookup;
    HttpManager::OutTagMatch match;
    if (auto gateway = std::dynamic_pointer_cast<LwipManager>(processor)) {
        // The callbacks hold only a weak reference, so the HTTP manager does not extend the
        // processor's life. Capturing `gateway` itself would keep the processor alive for as long
        // as the HTTP manager holds the callbacks.
        std::weak_ptr<LwipManager> weak = gateway;
        lookup = [weak](uint32_t port) {
            // The lock keeps the gateway alive until the call returns. Once the gateway is gone
            // the lookup answers null, the same as having no endpoint to give.
            auto owner = weak.lock();
            return owner ? owner->getRemoteEndPoint(port) : nullptr;
        };
        // The two unnamed parameters are there so that both processors' callbacks fit the one
        // OutTagMatch signature. After the gateway is gone the answer is the tag "block", so the
        // flow is not given a route that nobody decided.
        match = [weak](const EndPoint& source, const EndPoint& destination, uint32_t&, uint8_t) {
            auto owner = weak.lock();
            return owner ? owner->matchOutTag(source, destination) : std::string("block");
        };
    } else if (auto rpc = std::dynamic_pointer_cast<RpcManager>(processor)) {
        std::weak_ptr<RpcManager> weak = rpc;
        lookup = [weak](uint32_t port) {
            auto owner = weak.lock();
            return owner ? owner->getRemoteEndPoint(port) : nullptr;
        };
        // This processor does use the game id and the game marker, so both are passed through. The
        // id arrives by reference, which means the caller's own variable is handed on and not a
        // copy.
        match = [weak](const EndPoint& source, const EndPoint& destination, uint32_t& gameId, uint8_t isGame) {
            auto owner = weak.lock();
            return owner ? owner->matchOutTag(source, destination, gameId, isGame) : std::string("block");
        };
    }
    auto manager = std::make_shared<HttpManager>(std::move(io), std::move(lookup), std::move(match));
    // Set for either kind of processor, and also when no callback could be made.
    manager->setPeerCheck(localPeerTrusted);
    return manager;
}

std::shared_ptr<NetworkDetectionBase>
EngineParts::makeNetworkDetection(IoContextPtr io, clientSessionDelegator* delegator, uint32_t gameId)
{
    return std::make_shared<NetworkDetectionManager>(std::move(io), delegator, gameId);
}

// Gives a factory and not a device, so asking for it opens nothing by itself; the caller decides
// when a device is made.
TunDeviceFactory EngineParts::tunDeviceFactory()
{
    return SystemTunDevice::factory();
}

} // namespace kvproxy
