// Delay detection across areas and paths: configured from the start configuration, run per
// area once the relay is connected, reported to the app and over HTTPS. What the configuration
// needs of it: taking the start configuration's "delay_detection" section.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "client/EndPointAdapter.h"
#include "common/Singleton.h"
#include "ping/report/DelayDetectionConf.h"

namespace kvproxy {

class IntermediaryBase;

class DelayDetectionManager : public Singleton<DelayDetectionManager> {
public:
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
    // Runs the detections on the engine's event loop, reporting through the hub (engine thread).
    // The detectors plug in here; this build runs none.
    void start(std::shared_ptr<boost::asio::io_context> ioContext, std::shared_ptr<IntermediaryBase> hub);
    // Stops every detector and returns the collected statistics as JSON text (empty when there
    // are none).
    std::string stop();

    // The flow sessions' game-server hooks. `area` is the divert type of the flow's outbound.
    // The area differs from the one measured now (false while no detection runs).
    bool checkArea(const std::string& area) const;
    void switchArea(const std::string& area, const EndPointAdapter& gameServer);
    // The game server is new to the current area and should be measured (false while no
    // detection runs).
    bool checkGameServer(const std::string& area, const EndPointAdapter& gameServer) const;
    void detectGameServer(const std::string& area, const EndPointAdapter& gameServer);

    // Milliseconds since the epoch, as decimal text, when the configuration was taken.
    const std::string& startTime() const { return m_startTime; }

private:
    std::unique_ptr<DelayDetectionConf> m_conf;
    std::string m_startTime;
    std::map<uint32_t, std::string> m_gameCustomConfigs;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<IntermediaryBase> m_hub;
};

} // namespace kvproxy
