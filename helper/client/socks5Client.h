// The engine client: the one object through which the helper's shell drives the proxy engine.
// start() checks and reads the start configuration, creates the event loop, the relay control
// object of the configured mode and the control pipe, reports "CONNECTING" and runs the loop on
// the calling thread (the engine thread) until the engine is stopped, then reports "IDLE". The
// rest grows out of the control objects' reports: the first connected relay session assembles
// the packet processor, the input and the message hub (socks5ClientAssembly.cpp). Requests from
// other threads reach the engine thread through the control pipe or a posted task
// (socks5ClientRequests.cpp); every stop runs one sequence (socks5ClientStop.cpp); events and the
// periodic reports are in socks5ClientEvents.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "client/ControlMessage.h"
#include "client/ControlPipe.h"
#include "client/EngineParts.h"
#include "client/VpnClientBase.h"
#include "client/clientSessionDelegator.h"
#include "management/Observer.h"

namespace kvproxy {

class AsioTimer;
class ControlBase;
class ControlSessionManager;
class DataProcessDelegator;
class DivertStarter;
class InputManager;
class Intermediary;
class LocalControlSession;
class ManagementSocket;
class ProcessDivertController;
class TunBuilderBase;

using ControlSessionManagers = std::map<uint32_t, std::shared_ptr<ControlSessionManager>>;

// The control mode the engine runs for a start configuration's client mode (`mainMode`: the
// main game's "client"."mode"; `defaultMode`: the main record's). Pure.
uint32_t controlModeFor(uint32_t mainMode, uint32_t defaultMode);

class socks5Client : public VpnClientBase, public clientSessionDelegator, public Observer {
public:
    socks5Client(UploadEventCallback eventCallback, EngineOptions options);
    ~socks5Client() override;
    socks5Client(const socks5Client&) = delete;
    socks5Client& operator=(const socks5Client&) = delete;

    // VpnClientBase
    int start(const std::string& startConfig, TunBuilderBase* builder, SocketCallback socketCallback) override;
    void requestStop() override;
    void initial(LogCallback logCallback) override;
    bool pause() override;
    bool resume(const std::string& localAddress) override;
    bool startDivert(const std::string& divertConfig) override;
    void deInitial() override;
    ConnectInfo getConnectInfo() override;
    void switchCn2Download(bool on) override;
    void addProcessDivert(const std::string& text) override;
    void delProcessDivert(const std::string& text) override;
    void postGameOperations(const std::string& text) override;
    void reservedOperation() override {}
    void registerCallback(const char* name, void** args, uint64_t count) override;

    // Observer: nothing to do.
    void update() override {}

    // clientSessionDelegator
    void sessionConnected(uint32_t mode, uint32_t gameId) override;
    void sessionClosed(uint32_t mode, uint32_t gameId) override;
    void uploadEvent(uint32_t code, const std::string& eventName, const std::string& message) override;
    void uploadDetailedEvent(uint32_t code, const std::string& eventName, int detail, const std::string& detailText,
                             const std::string& message) override;

    // The stop sequence (engine thread).
    void stop();
    // Any thread: control message 10.
    void sendStopMessage() { sendControlMessage(kStopEngine, std::string()); }
    void sendControlMessage(uint32_t type, const std::string& payload);

    // Reads the start configuration into the configuration object, m_gameId and m_clientMode;
    // false when the document was refused (what was stored before stays).
    bool parseStartConfig(const std::string& text);
    // Applies a checked add-process-divert document on the engine thread.
    void addProcessDivertConfig(const std::string& text);

    // For tests and the management tools: the engine objects as they are now (engine thread).
    const std::shared_ptr<boost::asio::io_context>& ioContext() const { return m_ioContext; }
    std::shared_ptr<ControlSessionManager> controlSessionManager(uint32_t gameId) const;
    // The manager of a game a process divert added (kept apart from the games of the start).
    std::shared_ptr<ControlSessionManager> processDivertManager(uint32_t gameId) const;
    const std::shared_ptr<Intermediary>& intermediary() const { return m_intermediary; }
    const std::shared_ptr<DataProcessDelegator>& processor() const { return m_processor; }
    const std::shared_ptr<InputManager>& inputManager() const { return m_inputManager; }
    bool running() const;
    bool processorStarted() const { return m_processorStarted.load(); }

private:
    // socks5ClientAssembly.cpp
    void startDataProcess(uint32_t mode, uint32_t gameId);
    void startDivertSessions();
    void removeProcessDivert(const std::string& text);
    void startMultiAreaSessions(uint32_t gameId);
    std::shared_ptr<ControlSessionManager>& managerEntry(uint32_t gameId) { return m_controlSessionManagers[gameId]; }
    // Every manager of the run: the start's games', then the process diverts', each in game-id order.
    void forEachManager(const std::function<void(ControlSessionManager&)>& body);
    // socks5Client.cpp
    void createControlObject(uint32_t controlMode);
    void runEngine(const std::string& startConfig);
    void finishRun();
    // socks5ClientRequests.cpp
    void onControlMessage(const ControlMessage& message, const ControlPipe::Reply& reply);
    void createControlSocketPair();
    void closeControlSocketPair();
    void closeDotSocketPair();
    // socks5ClientStop.cpp
    void runStopSteps();
    void uploadAccStopInfo();
    // socks5ClientEvents.cpp
    void uploadPseudoAcceleration();
    void uploadCoverageFlush();
    // A control mode whose pieces this engine lacks: the app is told why ("CONFIG_VPN_FAILED"
    // with the reason as its message) and the engine stops, rather than run as another mode.
    void refuseMode(uint32_t controlMode, const std::string& reason);
    void startSpeedTimer();
    void probeDnsResolution();
    UploadEvent makeEvent(uint32_t code, const std::string& eventName) const;
    // The event loop as other threads see it.
    std::shared_ptr<boost::asio::io_context> sharedIoContext() const;
    void setIoContext(std::shared_ptr<boost::asio::io_context> io);

    UploadEventCallback m_eventCallback;
    std::function<void(const std::string&)> m_cn2Callback;
    std::function<void(const std::string&)> m_domainActionCallback;
    std::function<void(const std::string&)> m_dnsRouteCallback;
    std::function<void(const std::string&)> m_hostCallback;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::shared_ptr<DataProcessDelegator> m_processor;
    std::shared_ptr<DataProcessDelegator> m_httpManager;
    std::shared_ptr<Intermediary> m_intermediary;
    std::shared_ptr<InputManager> m_inputManager;
    std::shared_ptr<LocalControlSession> m_localControlSession;
    std::shared_ptr<ControlBase> m_vpnControlManager;
    ControlSessionManagers m_controlSessionManagers;
    std::string m_divertInfo;
    std::atomic<bool> m_processorStarted{false};
    std::shared_ptr<AsioTimer> m_cn2DownloadTimer;
    std::shared_ptr<AsioTimer> m_speedTimer;
    // Guards m_ioContext and m_controlPipe: each run replaces them on its start thread while other
    // threads may post or send.
    mutable std::mutex m_sharedMutex;
    std::shared_ptr<ControlPipe> m_controlPipe;
    std::shared_ptr<ManagementSocket> m_managementSocket;
    std::pair<std::shared_ptr<boost::asio::ip::udp::socket>, std::shared_ptr<boost::asio::ip::udp::socket>>
        m_dotSocketPair;
    std::shared_ptr<boost::asio::ip::udp::socket> m_splitFlowSocket;
    TunBuilderBase* m_tunBuilder = nullptr;
    SocketCallback m_socketCallback;
    uint32_t m_gameId = 0;
    uint32_t m_clientMode = 0;
    bool m_running = false;
    mutable std::mutex m_runningMutex;
    std::condition_variable m_runningCondition;

    EngineOptions m_options;
    std::shared_ptr<EngineParts> m_parts;
    // The divert start (its started flag is the run's "divert started").
    std::unique_ptr<DivertStarter> m_divertStarter;
    std::shared_ptr<ProcessDivertController> m_processDivert;
};

} // namespace kvproxy
