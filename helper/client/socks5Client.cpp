// Engine client: construction, initialisation, the start sequence and the control object of each
// control mode.
#include "client/socks5Client.h"

#include <exception>

#include <boost/asio/post.hpp>

#include "client/DivertStarter.h"
#include "client/EngineWiring.h"
#include "client/InputManager.h"
#include "client/Intermediary.h"
#include "client/LocalPeerTrust.h"
#include "client/ManagementSocket.h"
#include "client/ProcessDivertController.h"
#include "client/StartConfigCheck.h"
#include "client/StartConfigParser.h"
#include "client/StartSectionReadersImpl.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/EngineThread.h"
#include "common/EventUpLoad.h"
#include "common/FarloLog.h"
#include "common/InterfaceQuery.h"
#include "common/RedactSecrets.h"
#include "common/RouteTable.h"
#include "divert/rpcDivertManager.h"
#include "management/SessionInfoManager.h"
#include "session/ControlSessionManager.h"
#include "session/LocalControlSession.h"

namespace kvproxy {

namespace {

// Reported with "CONFIG_VPN_FAILED" by start(), both when the check refuses the document and when
// the parse does.
constexpr uint32_t kConfigFailedCode = 201010;
// Reported with "DISCONNECTED" by start() after an exception ended the run and stop() has been
// called.
constexpr uint32_t kDisconnectedCode = 302005;
constexpr int kEngineVersion[3] = {1, 7, 18};

} // namespace

VpnClientBase* createVpnClient(UploadEventCallback eventCallback)
{
    // Default options leave `parts` null, which makes the constructor fall back to
    // EngineParts::builtIn().
    return createVpnClient(std::move(eventCallback), EngineOptions());
}

VpnClientBase* createVpnClient(UploadEventCallback eventCallback, EngineOptions options)
{
    return new socks5Client(std::move(eventCallback), std::move(options));
}

const char* divertDriverName(int kind)
{
    switch (kind) {
    case 6:
        return "nfs";
    case 7:
        return "hook";
    case 8:
        return "vpn";
    case 9:
        return "wfp";
    case 13:
        return "ntkernel";
    default:
        return "Unknown";
    }
}

// The default mode counts only for a main mode without a case of its own. Main mode 7 gives 9
// whatever the default is; main mode 5 gives 17 with default mode 16, which selects the VLESS
// branch of createControlObject(), and 0 with any other default.
uint32_t controlModeFor(uint32_t mainMode, uint32_t defaultMode)
{
    switch (mainMode) {
    case 13:
        return 2;
    case 7:
        return 9;
    case 6:
        return 3;
    case 9:
        return 4;
    case 2:
        return 1;
    case 15:
        return 16;
    default:
        return defaultMode == 16 ? 17 : 0;
    }
}

// m_parts is built from m_options, not from the moved-from parameter. Members are initialised in
// declaration order, so m_options has to stay declared before m_parts in the class.
socks5Client::socks5Client(UploadEventCallback eventCallback, EngineOptions options)
    : m_eventCallback(std::move(eventCallback)), m_options(std::move(options)),
      m_parts(m_options.parts ? m_options.parts : EngineParts::builtIn())
{
}

socks5Client::~socks5Client()
{
    // The speed report's wait refers to this client: it must not outlive it.
    for (const std::shared_ptr<AsioTimer>& timer : {m_cn2DownloadTimer, m_speedTimer}) {
        if (timer) {
            timer->halt();
        }
    }
    if (m_managementSocket) {
        m_managementSocket->close();
    }
}

// The event callbacks installed here capture this client by raw pointer, so they must not be
// invoked once it is destroyed.
void socks5Client::initial(LogCallback logCallback)
{
    Singleton<SessionInfoManager>::instance()->attach(this);
    Singleton<FarloLog>::instance()->init(std::move(logCallback));
    // Bound to the virtual operations, so a derived client's overriders receive them.
    Singleton<EventUpLoad>::instance()->setCallbacks(
        [this](uint32_t code, const std::string& name, const std::string& message) {
            uploadEvent(code, name, message);
        },
        [this](uint32_t code, const std::string& name, int detail, const std::string& detailText,
               const std::string& message) { uploadDetailedEvent(code, name, detail, detailText, message); });

    // From here on the client drops what an earlier run left. The session managers and the process
    // divert controller are not among it: createControlObject() replaces the main game's manager
    // and runEngine() the controller.
    m_localControlSession.reset();
    m_inputManager.reset();
    m_processor.reset();
    m_intermediary.reset();
    setIoContext(nullptr);
    m_httpManager.reset();
    m_processorStarted.exchange(false);
    if (m_divertStarter) {
        // Only emptied, not destroyed; runEngine() puts a new starter in its place.
        m_divertStarter->clear();
    }
    m_tunBuilder = nullptr;
    m_cn2DownloadTimer.reset();
    m_speedTimer.reset();
    m_socketCallback = nullptr;
    m_cn2Callback = nullptr;
    m_domainActionCallback = nullptr;
    m_dnsRouteCallback = nullptr;
    KV_LOG_INFO("receive initial action");
}

// The two ids travel through a local StartIdentity seeded with the current values. They are copied
// back on refusal as well, so after false they hold whatever the identity held when the parser
// gave up.
bool socks5Client::parseStartConfig(const std::string& text)
{
    StartIdentity identity{m_gameId, m_clientMode};
    StartSectionReadersImpl readers(identity);
    // The qualification is needed: the bare name would find this member function, which hides the
    // free function and takes only the text.
    const bool parsed = kvproxy::parseStartConfig(text, readers, identity);
    m_gameId = identity.m_mainGameId;
    m_clientMode = identity.m_clientMode;
    return parsed;
}

// True from the moment start() accepts a call until finishRun(), so also while the configuration
// is still being checked and while "IDLE" is being reported.
bool socks5Client::running() const
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    return m_running;
}

// The running flag is claimed first; a refused configuration, a normal end and a caught exception
// all reach finishRun(), which releases it. The result is 1 only when runEngine() returned without
// throwing.
int socks5Client::start(const std::string& startConfig, TunBuilderBase* builder, SocketCallback socketCallback)
{
    {
        // One engine per client at a time: a second start would take over the running engine's
        // loop and objects from under it.
        std::lock_guard<std::mutex> lock(m_runningMutex);
        // Returns directly, because finishRun() here would drop the work guard and clear the flag
        // of the run in progress.
        if (m_running) {
            KV_LOG_ERROR("proxy is already running, start refused");
            return 0;
        }
        // The lock ends with this block; held any longer, it would block running() and a second
        // start() for the whole run.
        m_running = true;
    }
    int result = 0;
    try {
        // The check comes first because parseStartConfig() overwrites m_gameId and m_clientMode: a
        // document that fails the check leaves both as they were.
        if (!checkStartConfig(startConfig)) {
            uploadDetailedEvent(kConfigFailedCode, "CONFIG_VPN_FAILED", -1, std::string(), std::string());
            KV_LOG_ERROR("parse proxy vpn config failed");
        } else if (!parseStartConfig(startConfig)) {
            uploadDetailedEvent(kConfigFailedCode, "CONFIG_VPN_FAILED", -1, std::string(), std::string());
            KV_LOG_ERROR("initial proxy vpn config failed");
        } else {
            ClientConfigure* config = Singleton<ClientConfigure>::instance();
            KV_LOG_INFO("proxy start, version:%d.%d.%d prodcut line:%s version:%s", kEngineVersion[0],
                        kEngineVersion[1], kEngineVersion[2], config->m_productLineType.c_str(),
                        config->m_productLineVersion.c_str());
            // A null builder or an empty socket callback does not clear the one from an earlier
            // start; initial() does that.
            if (builder != nullptr) {
                m_tunBuilder = builder;
            }
            if (socketCallback) {
                m_socketCallback = socketCallback;
                // Reads the member at call time instead of copying the callback. After initial()
                // has cleared it the answer is true, where calling an empty std::function would
                // throw.
                config->getGameConfig(m_gameId).m_socketCallback = [this](int fd, bool flag) {
                    return m_socketCallback ? m_socketCallback(fd, flag) : true;
                };
            }
            Singleton<FarloLog>::instance()->setLevel(config->m_logLevel);
            runEngine(startConfig);
            result = 1;
        }
    } catch (const std::exception& error) {
        // Whatever escaped a start step or a handler of the loop: take everything down cleanly
        // and tell the app, instead of leaving the daemon with a dead engine thread.
        KV_LOG_ERROR("main run failed, message:%s", error.what());
        stop();
        uploadDetailedEvent(kDisconnectedCode, "DISCONNECTED", -1, std::string(), std::string());
        result = 0;
    }
    finishRun();
    return result;
}

// Everything up to run() happens on the calling thread with the loop still idle, so handlers
// queued during the setup wait until all of it is in place.
void socks5Client::runEngine(const std::string& startConfig)
{
    wireEngineServices();
    // Timers refer to their loop without owning it: those of an earlier run go before its loop.
    m_speedTimer.reset();
    m_cn2DownloadTimer.reset();
    setIoContext(std::make_shared<boost::asio::io_context>());
    // Only queued here; it runs once run() is entered, after the control object was created.
    boost::asio::post(*m_ioContext, [this] { probeDnsResolution(); });
    // The document carries the login password and token: those never reach the log.
    KV_LOG_DEBUG("start config:%s", redactSecrets(startConfig).c_str());
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    const uint32_t controlMode = controlModeFor(config->getGameConfig(m_gameId).m_mode, config->m_mode);
    // The processor is fetched through a function because it does not exist yet:
    // startDataProcess() makes it when the first relay session connects.
    m_divertStarter = std::make_unique<DivertStarter>(
        [this] { return m_processor; },
        [this](uint32_t type, const std::string& payload) { sendControlMessage(type, payload); },
        NetworkQueries{getDefaultNetIfName, getDefaultGateway, [](const std::string& name, const std::string& gateway) {
                           // Stays empty when the query writes no address.
                           std::string address;
                           getIPAddressbyIfName(name, gateway, address);
                           return address;
                       }});
    m_processDivert = std::make_shared<ProcessDivertController>(
        *this, *m_parts, m_ioContext,
        [this](uint32_t type, const std::string& payload) { sendControlMessage(type, payload); });
    // The settings and trusted peers go in before createControlObject(), which already starts a
    // relay session.
    installControlSettings(m_options.control);
    installTrustedPeers(m_options.managementGroup, m_options.trustedUsers);
    Singleton<RpcDivertManager>::instance()->setSocket(m_options.divertRpcSocketPath, m_options.managementGroup);
    createControlObject(controlMode);
    createControlSocketPair();
    // Raised before the loop runs, so it precedes any event a loop handler raises.
    uploadDetailedEvent(0, "CONNECTING", -1, std::string(), std::string());
    // Runs until the stop sequence stops the loop, also while nothing is pending.
    m_work.emplace(m_ioContext->get_executor());
    {
        // This thread runs the engine loop: engine objects belong to it while the loop runs; the
        // daemon's other threads reach them through the control pipe or posted tasks.
        EngineThreadBinding engineThread;
        // Blocks for the whole run. An exception from a handler leaves through here to start(),
        // which skips "IDLE" and reports "DISCONNECTED" instead.
        m_ioContext->run();
    }
    m_work.reset();
    uploadDetailedEvent(0, "IDLE", -1, std::string(), std::string());
    KV_LOG_INFO("proxy exit.");
}

void socks5Client::finishRun()
{
    // Already empty after a normal run; after an exception out of the loop the guard may still be
    // set.
    m_work.reset();
    {
        std::lock_guard<std::mutex> lock(m_runningMutex);
        m_running = false;
    }
    // The flag changed under the mutex, so a waiter that tests it under the same mutex cannot miss
    // this wake-up.
    m_runningCondition.notify_all();
}

// The order of the branches decides. Main modes 7 and 2 ignore configured server nodes, while for
// other modes the nodes win even over VLESS: control mode 17 with nodes gets a hop session,
// registered as "tunnel" alone.
void socks5Client::createControlObject(uint32_t controlMode)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    const ClientConfig& main = config->getGameConfig(m_gameId);
    // These values are copied because `main` refers into the shared configuration, which starting
    // a session may reach again.
    const std::string address = main.m_serverAddress;
    const uint16_t serverPort = main.m_serverPort; // the VLESS server's
    const std::vector<uint16_t> ports = config->m_controlPorts;
    const std::vector<LinkPath> serverNodes = main.m_serverNodes;
    const uint32_t mainMode = main.m_mode;
    std::vector<std::string> names = {"tunnel"};
    std::shared_ptr<ControlBase> control;

    if (mainMode == 7) {
        control = m_parts->makeHookControlSession(this, m_ioContext, m_gameId, controlMode);
        control->start(address, ports);
    } else if (mainMode == 2) {
        std::string refusal;
        control = m_parts->makeVpnControlManager(this, m_ioContext, m_gameId, controlMode, refusal);
        // Null means the parts declined the mode; the generic reason stands in when they gave
        // none. Returning here leaves the managers map untouched.
        if (!control) {
            refuseMode(controlMode,
                       refusal.empty() ? "the VPN control manager is not built into this engine" : refusal);
            return;
        }
        m_vpnControlManager = control;
        control->start(address, ports);
    } else if (!serverNodes.empty()) {
        control = m_parts->makeHopControlSession(this, m_ioContext, m_gameId, controlMode, serverNodes);
        control->start(address, ports);
    } else if (controlMode == 17) {
        control = m_parts->makeVlessControlSession(this, m_ioContext, m_gameId, controlMode);
        control->startOnPort(address, serverPort);
        // One VLESS session serves all three names. In the other branches only "tunnel" is
        // registered here, and startDivertSessions() adds the cn2 sessions when their addresses
        // are configured.
        names = {"tunnel", "cn2", "cn2_download"};
    } else {
        control = m_parts->makeControlSession(this, m_ioContext, m_gameId, controlMode);
        control->start(address, ports);
    }
    // A manager an earlier run left for the game goes with its control objects.
    auto manager = std::make_shared<ControlSessionManager>(m_gameId);
    // Registering after start() works because the loop is not running yet: when a loop handler
    // reports sessionConnected(), startDataProcess() finds this entry through managerEntry().
    m_controlSessionManagers[m_gameId] = manager;
    for (const std::string& name : names) {
        manager->addControlSession(name, control);
    }
}

// Returns an owning copy, so a loop fetched by another thread stays alive while that thread posts
// to it, even if a new run replaces the member meanwhile.
std::shared_ptr<boost::asio::io_context> socks5Client::sharedIoContext() const
{
    std::lock_guard<std::mutex> lock(m_sharedMutex);
    return m_ioContext;
}

void socks5Client::setIoContext(std::shared_ptr<boost::asio::io_context> io)
{
    std::lock_guard<std::mutex> lock(m_sharedMutex);
    m_ioContext = std::move(io);
}

std::shared_ptr<ControlSessionManager> socks5Client::controlSessionManager(uint32_t gameId) const
{
    // Uses find() because operator[], as in managerEntry(), would insert a null manager for an
    // unknown game.
    auto it = m_controlSessionManagers.find(gameId);
    return it == m_controlSessionManagers.end() ? nullptr : it->second;
}

std::shared_ptr<ControlSessionManager> socks5Client::processDivertManager(uint32_t gameId) const
{
    // The controller is null until the first runEngine().
    return m_processDivert ? m_processDivert->manager(gameId) : nullptr;
}

// Iterates the live map, so `body` must not erase the entry being visited. A game present in both
// sets is visited twice.
void socks5Client::forEachManager(const std::function<void(ControlSessionManager&)>& body)
{
    for (auto& [gameId, manager] : m_controlSessionManagers) {
        // managerEntry() can leave null entries behind for games without a manager.
        if (manager) {
            body(*manager);
        }
    }
    if (!m_processDivert) {
        return;
    }
    for (const auto& [gameId, manager] : m_processDivert->managers()) {
        if (manager) {
            body(*manager);
        }
    }
}

} // namespace kvproxy
