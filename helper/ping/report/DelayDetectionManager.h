// Delay detection while a game is accelerated: the one process-wide manager that measures delay
// and loss to the default gateway, the public servers, the current area's detection point, the
// relay's entry and exit nodes and the game's servers, over up to three paths (direct, through the
// game's tunnel, through a bypass path of relay sessions it opens itself). It starts and restarts
// its detectors as areas, game servers and the default gateway change, archives the statistics of
// every detector it stops, returns them as one document when the engine stops and posts
// real-time reports over HTTPS. Configured from the start configuration, started once the relay is
// connected, run 5 s later, told by the flow sessions which area and game server the player uses.
// Engine thread only; its timers and detector callbacks run on the engine's loop.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "client/EndPointAdapter.h"
#include "client/MessagePost.h"
#include "client/clientSessionDelegator.h"
#include "common/Singleton.h"
#include "ping/detector/DelayDetector.h"
#include "ping/report/DelayDetectionConf.h"
#include "ping/report/GameCustomConf.h"
#include "session/TlsClientSettings.h"

namespace kvproxy {

class ControlSessionManager;
class FlowSession;
class GameDetectionDstSelector;
class OutputTransportBase;
class TunnelDetectionPoint;

class DelayDetectionManager : public MessagePost,
                              public clientSessionDelegator,
                              public Singleton<DelayDetectionManager> {
public:
    // The manager's waits; tests shorten them.
    struct Timing {
        std::chrono::milliseconds runDelay{5000};
        std::chrono::milliseconds networkCheck{10000};
        std::chrono::milliseconds bypassStart{10000};
        std::chrono::milliseconds detectionPointRetry{1000};
        std::chrono::milliseconds exitNodeReconnect{2000};
        std::chrono::milliseconds customConfigWait{1000};
        // The first wait before a game-server detector whose tunnel closed is started again; it
        // doubles with every quick close, up to restartBackoffLimit.
        std::chrono::milliseconds restartBackoff{1000};
        std::chrono::milliseconds restartBackoffLimit{30000};
        // Milliseconds per "real_time_report_time" minute.
        uint32_t reportMinuteMs = 60000;
    };
    static constexpr std::chrono::seconds kRunDelay{5};
    static constexpr uint16_t kEntryPingPort = 9950;

    enum Archive {
        GatewayArchive,
        PublicArchive,
        EntryNodeArchive,
        MultiLinkEntryNodeArchive,
        TunnelExitNodeArchive,
        BypassExitNodeArchive,
        DirectDetectionPointArchive,
        TunnelDetectionPointArchive,
        BypassDetectionPointArchive,
        DirectGameServerArchive,
        TunnelGameServerArchive,
        BypassGameServerArchive,
        kArchives
    };

    DelayDetectionManager() = default;
    ~DelayDetectionManager() override;

    void setTiming(const Timing& timing) { m_timing = timing; }
    // Where the default gateway comes from (the routing table's default route by default).
    void setGatewaySource(std::function<std::string()> source) { m_gatewaySource = std::move(source); }
    // The CA the report server's certificate is checked against (the system's when empty).
    void setReportTrust(TlsTrust trust) { m_reportTrust = std::move(trust); }

    // Takes the "delay_detection" section of the start text. False, changing nothing, in client
    // mode 2; false, holding no configuration, when the text has no usable section. Throws what
    // DelayDetectionConf::parse throws.
    bool initConfig(const std::string& startText);
    bool isEnable() const { return m_conf != nullptr && m_conf->isEnable(); }
    const DelayDetectionConf* config() const { return m_conf.get(); }
    // The custom detection taken from the last operations document, or nullptr.
    const GameCustomConf* gameCustomConfig() const { return m_gameCustomConf.get(); }
    // Keeps the engine's loop and hub; the run follows after the run delay. False in client mode
    // 2 and when either is missing.
    bool start(std::shared_ptr<boost::asio::io_context> ioContext, std::shared_ptr<IntermediaryBase> hub);
    // A game's operations document with a "delayDetection" operation: the bypass path to open.
    bool setGameCustomConfig(const std::string& operationsText);
    // Ends everything. After a run: the statistics document of every detector stopped since the
    // configuration was taken (the configuration is dropped, isEnable is false until the next
    // initConfig); before it: empty text, the pending run cancelled.
    std::string stop();
    void run();

    // The flow sessions' game-server hooks. `area` is the divert type of the flow's outbound.
    bool checkArea(const std::string& area) const;
    void switchArea(const std::string& area, const EndPointAdapter& gameServer);
    bool checkGameServer(const std::string& area, const EndPointAdapter& gameServer) const;
    void detectGameServer(const std::string& area, const EndPointAdapter& gameServer);
    // The detection address search for the game server ended.
    void onDetectionDstSelected(bool found, const std::shared_ptr<EndPointAdapter>& detectionAddress,
                                const EndPointAdapter& gameServer);
    // A game-server detector's tunnel closed: a copy carrying its figures takes over on a new
    // tunnel flow. Quick repeated closes wait longer and longer before the copy starts.
    bool restartGameDetector(const std::shared_ptr<DelayDetector>& old);

    // clientSessionDelegator: the bypass control sessions report here.
    void sessionConnected(uint32_t mode, uint32_t gameId) override;
    void sessionClosed(uint32_t, uint32_t) override {}
    void uploadDetailedEvent(uint32_t, const std::string&, int, const std::string&, const std::string&) override {}
    void uploadEvent(uint32_t, const std::string&, const std::string&) override {}

    // The statistics document of the archives, which it empties.
    std::string buildDetectionResult();
    std::string buildUnreachableGameServerStatistics(const EndPointAdapter& gameServer, const std::string& address);
    void cacheDetectionAddress(const std::string& gameServer, const std::string& detectionAddress);
    // The real-time report of the running detectors.
    std::string buildRealTimeReport() const;
    void archive(Archive which, const std::string& statistics);

    // Milliseconds since the epoch, as decimal text, when the configuration was taken.
    const std::string& startTime() const { return m_startTime; }
    bool isRunning() const { return m_running.load(); }
    bool hasRun() const { return m_hasRun; }
    const std::string& currentArea() const { return m_currentArea; }
    const std::string& gameServerAddress() const { return m_gameServerAddress; }
    const std::string& gameServerDetectionAddress() const { return m_gameServerDetectionAddress; }
    const std::string& areaDetectionIp() const { return m_areaDetectionIp; }
    uint32_t detectionIndex() const { return m_detectionIndex; }
    uint32_t gameServerDetectionCount() const { return m_gameServerDetectionCount; }
    const std::vector<std::string>& archived(Archive which) const { return m_archives[which]; }

    // The measurements running now (tests and the report look at them).
    struct Measurement {
        std::shared_ptr<DelayDetector> detector;
        std::shared_ptr<FlowSession> session;
    };
    const Measurement& gatewayMeasurement() const { return m_gateway; }
    const std::vector<std::shared_ptr<DelayDetector>>& publicDetectors() const { return m_publicDetectors; }
    const std::vector<std::shared_ptr<DelayDetector>>& entryNodeDetectors() const { return m_entryNodes; }
    const Measurement& tunnelExitNode() const { return m_tunnelExitNode; }
    const Measurement& directDetectionPoint() const { return m_directDetectionPoint; }
    const Measurement& tunnelDetectionPoint() const { return m_tunnelDetectionPoint; }
    const Measurement& bypassDetectionPoint() const { return m_bypassDetectionPoint; }
    const Measurement& directGameServer() const { return m_directGameServer; }
    const Measurement& tunnelGameServer() const { return m_tunnelGameServer; }
    const Measurement& bypassGameServer() const { return m_bypassGameServer; }
    const std::shared_ptr<ControlSessionManager>& bypassSessionManager() const { return m_bypassSessionManager; }

private:
    uint32_t interval() const;
    bool customValid() const { return m_gameCustomConf && m_gameCustomConf->isValid(); }
    bool mainIsMultiLink() const;
    void resetDetection();
    void stopMeasurement(Measurement& measurement, Archive which);
    // Stores a measurement that has just started; one still running in `slot` is stopped first,
    // so no detector is ever dropped while it still probes and reports.
    void replaceMeasurement(Measurement& slot, Archive which, Measurement started);
    // Ends the game-server measurements of all paths, and a restart still pending for them.
    void stopGameServerMeasurements();
    void stopList(std::vector<std::shared_ptr<DelayDetector>>& list, Archive which);
    void arm(std::unique_ptr<boost::asio::steady_timer>& timer, std::chrono::milliseconds wait,
             void (DelayDetectionManager::*handler)(const boost::system::error_code&));
    void cancelTimer(std::unique_ptr<boost::asio::steady_timer>& timer);

    // Life cycle (DelayDetectionManager.cpp).
    void onRunTimer(const boost::system::error_code& error);
    void checkNetworkSwitching(const boost::system::error_code& error);
    void onBypassStart(const boost::system::error_code& error);
    void onCustomConfigWait(const boost::system::error_code& error);
    // Stops the detection points of every path, and their pending retries, and starts them for `area`.
    void startPingDetectionPoint(const std::string& area);
    void startGameServerDetection(const EndPointAdapter& gameServer, const std::string& area);

    // Gateway, public points, exit nodes, bypass entry nodes (DelayDetectionDirect.cpp).
    void startPingGateway();
    void startPingPublic();
    void onPublicUnreachable(const std::shared_ptr<DelayDetector>& detector, const DelayDetector::Event& event);
    std::string getAreaDetectionIp(const std::string& area) const;
    bool startPingExitNodeFromTunnel(const std::string& area);
    void startPingExitNodeFromBypass(const std::string& area);
    void startPingEntryNodeFromBypass(const std::string& area);
    void onExitNodeReconnect(const boost::system::error_code& error);

    // Detection points, entry nodes, bypass sessions (DelayDetectionPaths.cpp).
    void createBypassControlSessions();
    void createMultiLinkBypassSessions();
    // Stops the bypass sessions of an earlier document and makes an empty manager for `gameId`.
    void replaceBypassSessionManager(uint32_t gameId);
    void startPingDetectionPointFromDirect(const std::string& address);
    void startPingDetectionPointFromTunnel(const std::string& address, const std::string& area);
    void startPingDetectionPointFromBypass(const std::string& address, const std::string& area);
    void onTunnelDetectionPointRetry(const boost::system::error_code& error);
    void onBypassDetectionPointRetry(const boost::system::error_code& error);
    void onDetectionPointEvent(Measurement& measurement, Archive which, const std::shared_ptr<DelayDetector>& detector,
                               const DelayDetector::Event& event);
    // A detection point of the tunnel or bypass path whose unreachable event ends `slot`.
    std::shared_ptr<TunnelDetectionPoint> makeTunnelDetectionPoint(const std::shared_ptr<EndPointAdapter>& target,
                                                                   Measurement& slot, Archive which, bool multi);
    // The ICMP output of the bypass path towards `target` (none without bypass sessions).
    std::shared_ptr<OutputTransportBase> bypassOutput(const EndPointAdapter& target);
    void startPingEntryNode(const std::string& area);
    void startPingNonMultiLinkEntryNode(const std::string& area);
    void startPingMultiLinkEntryNodes(const std::string& area);
    void addEntryNode(std::vector<std::shared_ptr<DelayDetector>>& list, const std::string& address,
                      const std::string& area, bool multi);

    // Game servers (DelayDetectionGameServer.cpp).
    void startPingGameServerFromDirect(const std::string& address, const EndPointAdapter& gameServer);
    void startPingGameServerFromTunnel(const std::shared_ptr<EndPointAdapter>& target,
                                       const EndPointAdapter& gameServer);
    void startPingGameServerFromBypass(const std::shared_ptr<EndPointAdapter>& target,
                                       const EndPointAdapter& gameServer);
    std::shared_ptr<DelayDetector> makeGameDetector(const std::shared_ptr<EndPointAdapter>& target,
                                                    const EndPointAdapter& gameServer, bool multi);
    void startRestartedDetector(const std::shared_ptr<DelayDetector>& copy);

    // Real-time report (RealTimeReport.cpp).
    void startRealTimeReportTimer();
    void onRealTimeReportTimer(const boost::system::error_code& error);
    void sendRealTimeReport();

    Timing m_timing;
    std::function<std::string()> m_gatewaySource;
    TlsTrust m_reportTrust;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::atomic<bool> m_running{false};
    std::shared_ptr<DelayDetectionConf> m_conf;
    std::shared_ptr<GameCustomConf> m_gameCustomConf;
    std::string m_bestGateway;
    std::string m_currentArea;
    std::string m_areaDetectionIp;
    std::string m_gameServerDetectionAddress;
    std::string m_gameServerAddress;
    EndPointAdapter m_gameServerEndPoint{0, 0, 0, "", 0, 0};

    Measurement m_gateway;
    std::vector<std::shared_ptr<DelayDetector>> m_publicDetectors;
    std::vector<std::shared_ptr<DelayDetector>> m_entryNodes;
    std::vector<std::shared_ptr<DelayDetector>> m_multiLinkEntryNodes;
    Measurement m_tunnelExitNode;
    Measurement m_bypassExitNode;
    Measurement m_directDetectionPoint;
    Measurement m_tunnelDetectionPoint;
    Measurement m_bypassDetectionPoint;
    Measurement m_directGameServer;
    Measurement m_tunnelGameServer;
    Measurement m_bypassGameServer;
    std::shared_ptr<ControlSessionManager> m_bypassSessionManager;
    std::shared_ptr<GameDetectionDstSelector> m_dstSelector;

    std::unique_ptr<boost::asio::steady_timer> m_runTimer;
    std::unique_ptr<boost::asio::steady_timer> m_networkSwitchTimer;
    std::unique_ptr<boost::asio::steady_timer> m_bypassStartTimer;
    std::unique_ptr<boost::asio::steady_timer> m_exitNodeReconnectTimer;
    std::unique_ptr<boost::asio::steady_timer> m_tunnelDetectionPointRetryTimer;
    std::unique_ptr<boost::asio::steady_timer> m_bypassDetectionPointRetryTimer;
    std::unique_ptr<boost::asio::steady_timer> m_gameCustomConfigTimer;
    std::unique_ptr<boost::asio::steady_timer> m_realTimeReportTimer;
    std::unique_ptr<boost::asio::steady_timer> m_restartTimer;
    bool m_runPending = false;

    std::vector<std::string> m_gameServersWithoutTarget;
    std::map<std::string, std::string> m_detectionAddressCache;
    std::array<std::vector<std::string>, kArchives> m_archives;
    uint32_t m_detectionIndex = 0;
    uint32_t m_gameServerDetectionCount = 0;
    bool m_hasRun = false;
    std::string m_startTime;
    // Quick closes of the tunnel game-server detector in a row, and when the last copy started.
    uint32_t m_quickRestarts = 0;
    std::chrono::steady_clock::time_point m_lastRestart;
    // Every handler the manager hands a timer or a detector holds this weakly: a manager that is
    // gone (tests make their own) is never called.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kvproxy
