// Message hub: tun messages by type and the transports of new flows.
//
//  type  posted by                          what the hub does
//  0     tun input (device up)              game's manager: tunConnected
//  1     processors, VPN-mode manager       input: writeToInput
//  2     input manager                      processor: recvFromTun
//  3     tun input (device failed)          game's manager: tunError
//  5     input manager in mode 1            game's manager: tunReceive (error line without one)
//  6     RPC manager (input ready)          as 0
//  9     RPC manager (input failed)         as 3
//  10/11 network detection (Wi-Fi/mobile)   processor: switchBasicFlow; every manager: networkChanged
//  13    hook manager (input ready)         as 0
//  14    network changed                    processor: changeNetwork
//  else                                     error line, dropped
#include "client/Intermediary.h"

#include "client/DataProcessDelegator.h"
#include "client/InputManager.h"
#include "client/NetworkDetectionBase.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/PseudoAccelerationCheck.h"
#include "session/ControlSessionManager.h"
#include "session/LocalControlSession.h"

namespace kvproxy {

std::shared_ptr<ControlSessionManager> Intermediary::managerOf(uint32_t gameId)
{
    return m_controlSessionManagers[gameId];
}

std::shared_ptr<ControlSessionManager> Intermediary::controlSessionManager(uint32_t gameId) const
{
    auto it = m_controlSessionManagers.find(gameId);
    return it == m_controlSessionManagers.end() ? nullptr : it->second;
}

void Intermediary::addControlSessionManager(std::shared_ptr<ControlSessionManager> manager, uint32_t gameId)
{
    m_controlSessionManagers[gameId] = std::move(manager);
}

void Intermediary::removeControlSessionManager(uint32_t gameId)
{
    m_controlSessionManagers[gameId].reset();
}

void Intermediary::forwardToManager(uint32_t type, BufferPtr& buffer, uint32_t gameId)
{
    std::shared_ptr<ControlSessionManager> manager = managerOf(gameId);
    if (!manager) {
        return;
    }
    if (type == kTunError) {
        manager->tunError(buffer);
        return;
    }
    KV_LOG_INFO("tun connected:%d", static_cast<int>(type));
    manager->tunConnected(buffer);
    KV_LOG_INFO("tun connected:%d end", static_cast<int>(type));
}

void Intermediary::onTunMessage(uint32_t type, BufferPtr& buffer, uint32_t value)
{
    switch (type) {
    case kTunConnected:
    case kRpcInputReady:
    case kHookInputReady:
        forwardToManager(kTunConnected, buffer, value);
        return;
    case kTunError:
    case kRpcInputFailed:
        forwardToManager(kTunError, buffer, value);
        return;
    case kTunPacketToInput:
        if (m_input) {
            m_input->writeToInput(buffer);
        }
        return;
    case kTunPacketToProcessor:
        if (m_processor) {
            m_processor->recvFromTun(buffer);
        }
        return;
    case kTunPacketToTunnel: {
        std::shared_ptr<ControlSessionManager> manager = managerOf(value);
        if (!manager) {
            KV_LOG_ERROR("m_controlSessionManagers %d failed", static_cast<int>(value));
            return;
        }
        manager->tunReceive(buffer);
        return;
    }
    case kWifiLinkChosen:
    case kMobileLinkChosen: {
        const bool mobile = type == kMobileLinkChosen;
        if (m_processor) {
            m_processor->switchBasicFlow(mobile);
        }
        for (auto& [gameId, manager] : m_controlSessionManagers) {
            if (manager) {
                manager->networkChanged(mobile);
            }
        }
        return;
    }
    case kNetworkChanged:
        if (m_processor) {
            m_processor->changeNetwork();
        }
        return;
    default:
        KV_LOG_ERROR("unknow tun message type:%d", static_cast<int>(type));
        return;
    }
}

std::shared_ptr<OutputTransportBase> Intermediary::onDataMessage(EndPointAdapter& remote, EndPointAdapter& local,
                                                                 uint32_t gameId)
{
    KV_LOG_DEBUG("transport protocol:%d, address:%s, type:%s, gameId:%d, processId:%u, game:%s",
                 static_cast<int>(remote.transportProtocol()), remote.addressPortText().c_str(),
                 remote.divertType().c_str(), static_cast<int>(gameId), remote.m_processId,
                 remote.m_processName.c_str());
    // The first flow that reaches the hub proves acceleration works: the 60-second check goes.
    m_pseudoAccelerationCheck.reset();

    EndPointAdapter remoteCopy = remote;
    EndPointAdapter localCopy = local;
    switch (remote.transportProtocol()) {
    case 17:
    case 6: {
        std::shared_ptr<ControlSessionManager> manager = managerOf(gameId);
        if (!manager) {
            // UDP and TCP flows of a game without its own manager use the main game's.
            manager = managerOf(Singleton<ClientConfigure>::instance()->m_gameId);
        }
        if (!manager) {
            return nullptr;
        }
        return remote.transportProtocol() == 6 ? manager->createTcpSession(remoteCopy, localCopy)
                                               : manager->createUdpSession(remoteCopy, localCopy);
    }
    case 1: {
        std::shared_ptr<ControlSessionManager> manager = managerOf(gameId);
        return manager ? manager->createIcmpSession(remoteCopy, localCopy) : nullptr;
    }
    default:
        KV_LOG_ERROR("unknow data message network protocol:%d", static_cast<int>(remote.addressType()));
        return nullptr;
    }
}

void Intermediary::clear()
{
    m_processor.reset();
    m_input.reset();
    m_localControl.reset();
    m_pseudoAccelerationCheck.reset();
    if (m_networkDetection) {
        m_networkDetection->stop(true);
        m_networkDetection.reset();
    }
    m_controlSessionManagers.clear();
}

} // namespace kvproxy
