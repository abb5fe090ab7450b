// Delay detection across areas and paths: configured from the start configuration, run per
// area once the relay is connected, reported to the app and over HTTPS. What the configuration
// needs of it: taking the start configuration's "delay_detection" section.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/Singleton.h"
#include "ping/report/DelayDetectionConf.h"

namespace kvproxy {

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
    // Milliseconds since the epoch, as decimal text, when the configuration was taken.
    const std::string& startTime() const { return m_startTime; }

private:
    std::unique_ptr<DelayDetectionConf> m_conf;
    std::string m_startTime;
    std::map<uint32_t, std::string> m_gameCustomConfigs;
};

} // namespace kvproxy
