// The engine's configuration object with its per-game records: the fields the flow dispatcher
// reads (database paths and the cn2 path states of a game).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/Singleton.h"

namespace kvproxy {

struct ClientConfig {
    uint32_t m_gameId = 0;
    uint8_t m_cn2Up = 0;
    uint8_t m_cn2DownloadUp = 0;
    uint8_t m_cn2DownloadSwitch = 1;
};

class ClientConfigure {
public:
    // The game's record; game id 0, the default record's own id or an id without a record give
    // the default record. Never fails.
    ClientConfig& getGameConfig(uint32_t gameId)
    {
        if (gameId == 0 || gameId == m_defaultConfig.m_gameId) {
            return m_defaultConfig;
        }
        auto it = m_gameConfigs.find(gameId);
        return it == m_gameConfigs.end() ? m_defaultConfig : it->second;
    }

    // Adds (or returns) the record of a game.
    ClientConfig& addGameConfig(uint32_t gameId)
    {
        ClientConfig& config = m_gameConfigs[gameId];
        config.m_gameId = gameId;
        return config;
    }

    int32_t m_routeTableIndex = -1;
    std::string m_mmdbPath;
    std::string m_geositePath;

private:
    ClientConfig m_defaultConfig;
    std::map<uint32_t, ClientConfig> m_gameConfigs;
};

} // namespace kvproxy
