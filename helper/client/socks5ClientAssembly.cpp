// Engine client: what the relay sessions' reports build. The first connected relay session of a
// mode that carries traffic assembles the packet path once per run (the divert start):
//
//  mode        processor                 input mode  input            extra
//  0, 1, 4     user-space gateway        the mode    tun              1, 4: packet classifier
//  2           RPC hand-over manager     2           none
//  3, 8, 18    none                      the mode    none / VPN stack
//  9           hook manager              9           none
//  10, 11, 12  user-space gateway        10          split-flow       divert filter installed here
//  16          gateway in mac share mode 16          tun, share mode
//  17 (VLESS)  user-space gateway        0           tun
//
// Control message 11 later starts the divert's further control sessions of the main game, and
// message 18 removes a process-divert game.
#include <stdexcept>

#include "client/DataProcessDelegator.h"
#include "client/InputManager.h"
#include "client/Intermediary.h"
#include "client/NetworkDetectionBase.h"
#include "client/ProcessDivertController.h"
#include "client/socks5Client.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/PseudoAccelerationCheck.h"
#include "ping/report/DelayDetectionManager.h"
#include "platform/store/ConfigStore.h"
#include "session/Cn2ControlSession.h"
#include "session/ControlSessionManager.h"
#include "session/GuardedStart.h"
#include "session/HaProxyControlSession.h"
#include "session/LocalControlSession.h"

namespace kvproxy {

void socks5Client::sessionConnected(uint32_t mode, uint32_t gameId)
{
    KV_LOG_DEBUG("client session connected:%d", static_cast<int>(mode));
    switch (mode) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 9:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        if (!m_processorStarted.load()) {
            startDataProcess(mode, gameId);
        }
        if (m_ioContext && !m_ioContext->stopped() &&
            Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_enableSpeedCounter) {
            startSpeedTimer();
        }
        return;
    case 11:
        if (!m_processorStarted.load()) {
            startDataProcess(mode, gameId);
        }
        return;
    case 6: {
        // A process-divert game's relay is up: its flows may reach its manager from now on. A
        // report before the hub exists has nothing to join.
        std::shared_ptr<ControlSessionManager> manager = m_processDivert ? m_processDivert->manager(gameId) : nullptr;
        if (!m_intermediary || !manager) {
            KV_LOG_ERROR("process divert game %d connected before its hub or manager exists", static_cast<int>(gameId));
            return;
        }
        m_intermediary->addControlSessionManager(manager, gameId);
        manager->setIntermediary(m_intermediary);
        return;
    }
    case 7:
    case 13:
    case 14:
    case 15:
        return;
    default:
        KV_LOG_ERROR("unknow mode connected");
        return;
    }
}

void socks5Client::sessionClosed(uint32_t /*mode*/, uint32_t /*gameId*/)
{
    KV_LOG_DEBUG("client session closed");
    stop();
}

void socks5Client::startDataProcess(uint32_t mode, uint32_t gameId)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // 1. The processor of the mode (modes 3, 8 and 18 have none and keep what there was).
    switch (mode) {
    case 2:
        m_processor = m_parts->makeRpcManager(m_ioContext, gameId);
        break;
    case 9:
        m_processor = m_parts->makeHookManager(m_ioContext, m_gameId);
        break;
    case 3:
    case 8:
    case 18:
        break;
    default:
        m_processor = m_parts->makeLwipManager(m_ioContext, m_gameId);
        break;
    }
    std::shared_ptr<DataProcessDelegator> processor = m_processor;
    if (!processor && mode != 3 && mode != 8 && mode != 18) {
        refuseMode(mode, "its packet processor is not built into this engine");
        return;
    }

    // 2-3. The input manager.
    if (mode == 10 || mode == 11 || mode == 12) {
        m_inputManager = std::make_shared<InputManager>(10);
    } else {
        if (mode == 16) {
            KV_LOG_INFO("set lwip is mac share mode");
            if (auto gateway = std::dynamic_pointer_cast<LwipManagerBase>(processor)) {
                gateway->setMacShareMode(true);
            }
        }
        // The VLESS mode's flows reach its control object through the gateway from a plain tun
        // input: without one the mode would report nothing and carry nothing.
        m_inputManager = std::make_shared<InputManager>(mode == 17 ? 0 : mode);
        if ((mode == 1 || mode == 4) && processor) {
            // The classifier refers to the processor without owning it.
            std::weak_ptr<DataProcessDelegator> weak = processor;
            m_inputManager->setCallback([weak](const uint8_t* data, uint32_t length) {
                auto owner = weak.lock();
                return owner ? owner->checkDataHost(data, length) : std::string("local");
            });
        }
    }
    // The tun device changes the DNS settings through the store of the host's settings (its
    // resolver file and state directory), unless the parts hand it a store of their own.
    TunDeviceFactory deviceFactory = m_parts->tunDeviceFactory();
    if (deviceFactory) {
        std::shared_ptr<platform::ConfigStore> store = platform::makeLinuxConfigStore(m_options.systemStore);
        const bool offload = m_options.tunOffload && mode != 1;
        // Where every packet of the gateway goes to the tun device (not in share mode, not to a
        // flow splitter), the device completes what the gateway leaves of the TCP checksums;
        // should it open without offloads after all, the tun writer completes them instead.
        if (auto gateway = std::dynamic_pointer_cast<LwipManagerBase>(processor);
            gateway && offload && (mode == 0 || mode == 4 || mode == 17)) {
            gateway->setTcpChecksumByDevice(true);
        }
        deviceFactory = [made = std::move(deviceFactory), store, offload](std::shared_ptr<boost::asio::io_context> io,
                                                                          TunDeviceParent& parent,
                                                                          const TunDeviceSettings& settings) {
            TunDeviceSettings withStore = settings;
            if (!withStore.store) {
                withStore.store = store;
            }
            withStore.offload = offload;
            return made(std::move(io), parent, withStore);
        };
    }
    m_inputManager->setTunDeviceFactory(std::move(deviceFactory));

    // 4-6. Hub, direct outbound, and the check that reports when no flow ever arrives.
    m_intermediary = std::make_shared<Intermediary>();
    m_localControlSession = m_parts->makeLocalControlSession(m_ioContext);
    m_localControlSession->updateBindAddress();
    m_intermediary->setPseudoAccelerationCheck(
        std::make_shared<PseudoAccelerationCheck>(m_ioContext, [this] { uploadPseudoAcceleration(); }));

    // 7. What the hub routes to.
    std::shared_ptr<ControlSessionManager>& manager = managerEntry(gameId);
    m_intermediary->setProcessor(processor);
    m_intermediary->setInput(m_inputManager);
    m_intermediary->addControlSessionManager(manager, gameId);
    m_intermediary->setLocalControl(m_localControlSession);

    // 8. Delay detection.
    DelayDetectionManager* detection = Singleton<DelayDetectionManager>::instance();
    if (detection->isEnable()) {
        detection->start(m_ioContext, m_intermediary);
    }

    // 9. Everyone gets the hub; the direct outbound joins the game's manager.
    m_inputManager->setIntermediary(m_intermediary);
    if (processor) {
        processor->setIntermediary(m_intermediary);
    }
    if (manager) {
        manager->setIntermediary(m_intermediary);
        manager->addControlSession("local", m_localControlSession);
    }
    m_localControlSession->setIntermediary(m_intermediary);
    if (m_processDivert) {
        m_processDivert->setProcessor(processor);
        m_processDivert->setHub(m_intermediary);
        m_processDivert->setLocalControl(m_localControlSession);
    }

    // 10. The shell's tun builder.
    if (m_tunBuilder != nullptr) {
        m_inputManager->setTunBuilder(m_tunBuilder);
    }

    // 11. HTTP filter.
    if (config->m_servicePort != 0) {
        m_httpManager = m_parts->makeHttpManager(m_ioContext, processor);
        if (m_httpManager) {
            m_httpManager->setIntermediary(m_intermediary);
        }
    }

    // 12. One hop session per configured area.
    startMultiAreaSessions(gameId);

    // 13. Wi-Fi against mobile link.
    const ClientConfig& main = config->getGameConfig(m_gameId);
    if (!main.m_multiNetLinkConfig.empty() && main.m_serverNodes.empty() && main.m_mode != 7) {
        if (std::shared_ptr<NetworkDetectionBase> detector =
                m_parts->makeNetworkDetection(m_ioContext, this, m_gameId)) {
            detector->setIntermediary(m_intermediary);
            m_intermediary->setNetworkDetection(detector);
            detector->onMessage(0, 0);
            KV_LOG_INFO("start multi tunnel detection");
        }
    }

    // 14. Split flow: the divert filter is installed here, not by the app's divert start.
    if (mode == 10 || mode == 11 || mode == 12) {
        m_inputManager->setSplitFlowSocket(std::move(m_splitFlowSocket));
        m_splitFlowSocket.reset();
        KV_LOG_DEBUG("divert info:%s", m_divertInfo.c_str());
        if (processor && !processor->setDivertFilter(m_divertInfo)) {
            KV_LOG_ERROR("init divert filter failed");
        }
        if (m_httpManager && !m_httpManager->setDivertFilter(m_divertInfo)) {
            KV_LOG_ERROR("init http divert filter failed");
        }
        m_divertInfo.clear();
    }

    // 15-17. Bring the input and the processors up.
    m_inputManager->initial(m_ioContext, gameId);
    if (processor) {
        try {
            processor->initial();
        } catch (const std::runtime_error& error) {
            KV_LOG_ERROR("data process delegator initial failed, error:%s", error.what());
            stop();
            return;
        }
    }
    if (m_httpManager) {
        m_httpManager->initial();
    }
    m_processorStarted.exchange(true);
}

void socks5Client::startMultiAreaSessions(uint32_t gameId)
{
    // A copy: starting a session may reach the configuration again.
    const std::vector<AreaLinks> areas =
        Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_multiAreaLinks;
    for (const AreaLinks& area : areas) {
        std::shared_ptr<ControlSessionManager> manager = managerEntry(gameId);
        if (!manager) {
            KV_LOG_ERROR("start area failed, game id:%d session is not exsit", static_cast<int>(gameId));
            continue;
        }
        std::shared_ptr<ControlBase> session =
            m_parts->makeMultiAreaHopControlSession(this, m_ioContext, gameId, area.area, area.links);
        std::vector<uint16_t> ports;
        for (const LinkPath& link : area.links) {
            if (link.node.ip() != area.server || link.path.nodes_size() == 0) {
                continue;
            }
            for (const uint32_t port : link.path.nodes(0).tcp_ports()) {
                ports.push_back(static_cast<uint16_t>(port));
            }
        }
        if (startControlGuarded(area.area, area.server, [&] { session->start(area.server, ports); })) {
            managerEntry(gameId)->addControlSession(area.area, session);
        }
    }
}

void socks5Client::startDivertSessions()
{
    try {
        if (m_localControlSession) {
            m_localControlSession->updateBindAddress();
        }
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        // Copies: starting a session may reach the configuration again.
        const ClientConfig main = config->getGameConfig(m_gameId);
        const std::vector<uint16_t> ports = config->m_controlPorts;

        enum class Kind { Cn2, Cn2Download, Area, HaProxy };
        // Every object is registered before it is started; without the game's manager it is
        // dropped unstarted.
        auto registerSession = [&](const std::string& name, const std::shared_ptr<ControlBase>& session,
                                   Kind kind) -> bool {
            std::shared_ptr<ControlSessionManager> manager = managerEntry(m_gameId);
            if (manager) {
                manager->addControlSession(name, session);
                return true;
            }
            const int gameId = static_cast<int>(m_gameId);
            switch (kind) {
            case Kind::Cn2:
                KV_LOG_ERROR("start cn2 failed, game id:%d session is not exsit", gameId);
                break;
            case Kind::Cn2Download:
                KV_LOG_ERROR("start cn2 download failed, game id:%d session is not exsit", gameId);
                break;
            case Kind::Area:
                KV_LOG_ERROR("start area failed, game id:%d session is not exsit", gameId);
                break;
            case Kind::HaProxy:
                KV_LOG_ERROR("start ha proxy failed, game id:%d session is not exsit", gameId);
                break;
            }
            return false;
        };

        // Each start on its own: an address of the document that cannot be used refuses its
        // session alone, and the sessions after it still start.
        if (!main.m_cn2ServerAddr.empty()) {
            auto session = m_parts->makeCn2ControlSession(this, m_ioContext, m_gameId, Cn2ControlSession::kCn2Mode);
            if (registerSession("cn2", session, Kind::Cn2)) {
                startControlGuarded("cn2", main.m_cn2ServerAddr, [&] { session->start(main.m_cn2ServerAddr, ports); });
            }
        }
        if (!main.m_cn2DownloadServerAddr.empty()) {
            auto session =
                m_parts->makeCn2ControlSession(this, m_ioContext, m_gameId, Cn2ControlSession::kCn2DownloadMode);
            if (registerSession("cn2_download", session, Kind::Cn2Download)) {
                startControlGuarded("cn2_download", main.m_cn2DownloadServerAddr,
                                    [&] { session->start(main.m_cn2DownloadServerAddr, ports); });
            }
        }
        for (const AreaServerAddress& area : main.m_areaServerAddress) {
            auto session = m_parts->makeMultiAreaControlSession(this, m_ioContext, m_gameId, area.m_area);
            if (registerSession(area.m_area, session, Kind::Area)) {
                startControlGuarded(area.m_area, area.m_address, [&] { session->start(area.m_address, ports); });
            }
        }
        for (const HaProxyConfig& group : main.m_haProxy) {
            auto session = m_parts->makeHaProxyControlSession(this, m_ioContext, m_gameId, group.m_outTag);
            if (registerSession(group.m_outTag, session, Kind::HaProxy)) {
                startControlGuarded(group.m_outTag, group.m_hapAddress.empty() ? std::string() : group.m_hapAddress[0],
                                    [&] { session->start(group.m_hapAddress, group.m_hapPort); });
            }
        }
    } catch (const std::runtime_error& error) {
        KV_LOG_ERROR("%s", error.what());
    }
}

void socks5Client::removeProcessDivert(const std::string& text)
{
    if (m_processDivert) {
        m_processDivert->handleDelete(text);
    }
}

} // namespace kvproxy
