// Delay detection across areas and paths: configured from the start configuration, started once
// the relay is connected, run 5 s later, told by the flow sessions which area and game server the
// player uses, and stopped with the engine. This build keeps the run state the sessions' hooks
// work on (the current area, the game server taken up, the servers without a detection address,
// the detection addresses found); the detectors that would measure each target are not built, so
// a run measures nothing and its statistics document is empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "client/EndPointAdapter.h"
#include "common/Singleton.h"
#include "ping/report/DelayDetectionConf.h"

namespace kvproxy {

class IntermediaryBase;

class DelayDetectionManager : public Singleton<DelayDetectionManager> {
public:
    // Between start and the first run.
    static constexpr std::chrono::seconds kRunDelay{5};

    // Replaces the configuration with the "delay_detection" section of the start text. False,
    // changing nothing, in client mode 2; false, dropping the new configuration, when the text has
    // no usable section. On success the run state is cleared and the start time recorded.
    bool initConfig(const std::string& startText);

    // Keeps a game's custom detection settings, the text of its operations document, by its
    // "gameId"; logs "parse game custom config failed" for a text that is no JSON object.
    void setGameCustomConfig(const std::string& operationsText);
    // The kept text of a game, or nullptr.
    const std::string* gameCustomConfig(uint32_t gameId) const;

    // A configuration is loaded and its "enable" is on.
    bool isEnable() const { return m_conf != nullptr && m_conf->m_enable; }
    const DelayDetectionConf* config() const { return m_conf.get(); }
    // Keeps the engine's event loop and hub and runs kRunDelay later (engine thread). False in
    // client mode 2 and when either is missing; nothing is scheduled then.
    bool start(std::shared_ptr<boost::asio::io_context> ioContext, std::shared_ptr<IntermediaryBase> hub);
    // The run: the main game's zone becomes the current area and the session hooks are answered
    // from now on. Called by the run timer.
    void run();
    // Ends the run: after a run the state is reset (the configuration included, so isEnable is false
    // until the next initConfig) and the statistics document returned (empty text in this build);
    // before the run only the pending run is cancelled. Empty text in client mode 2.
    std::string stop();

    // The flow sessions' game-server hooks. `area` is the divert type of the flow's outbound.
    // The area differs from the one measured now (false while not running).
    bool checkArea(const std::string& area) const;
    // The player moved to `area`: a new measurement index, the game server taken up there.
    void switchArea(const std::string& area, const EndPointAdapter& gameServer);
    // The game server is new to the current area and should be measured (false while not
    // running, for another area and for servers without a detection address).
    bool checkGameServer(const std::string& area, const EndPointAdapter& gameServer) const;
    void detectGameServer(const std::string& area, const EndPointAdapter& gameServer);
    // The search for an address that answers for the game server ended: without one the server
    // is never taken up again in this run; with one it is remembered for the server.
    void onDetectionDstSelected(bool found, const std::shared_ptr<EndPointAdapter>& detectionAddress,
                                const EndPointAdapter& gameServer);

    // Milliseconds since the epoch, as decimal text, when the configuration was taken.
    const std::string& startTime() const { return m_startTime; }
    bool isRunning() const { return m_running.load(); }
    bool hasRun() const { return m_hasRun; }
    const std::string& currentArea() const { return m_currentArea; }
    const std::string& gameServerAddress() const { return m_gameServerAddress; }
    const std::string& gameServerDetectionAddress() const { return m_gameServerDetectionAddress; }
    uint32_t detectionIndex() const { return m_detectionIndex; }
    uint32_t gameServerDetectionCount() const { return m_gameServerDetectionCount; }

private:
    void startGameServerDetection(const EndPointAdapter& gameServer, const std::string& area);
    void resetDetection();
    bool isWithoutTarget(const std::string& address) const;

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<IntermediaryBase> m_hub;
    std::atomic<bool> m_running{false};
    std::unique_ptr<DelayDetectionConf> m_conf;
    std::map<uint32_t, std::string> m_gameCustomConfigs;
    std::string m_currentArea;
    std::string m_gameServerDetectionAddress;
    std::string m_gameServerAddress;
    EndPointAdapter m_gameServerEndPoint{0, 0, 0, "", 0, 0};
    std::vector<std::string> m_gameServersWithoutTarget;
    std::map<std::string, std::string> m_detectionAddressCache;
    uint32_t m_detectionIndex = 0;
    uint32_t m_gameServerDetectionCount = 0;
    bool m_hasRun = false;
    // Between start and the run, until a stop.
    bool m_runPending = false;
    std::string m_startTime;
    std::shared_ptr<boost::asio::steady_timer> m_runTimer;
};

} // namespace kvproxy
