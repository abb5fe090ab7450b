// Lookup, growth and reset of the per-game configuration records.
#include "common/ClientConfigure.h"

namespace kvproxy {

ClientConfig& ClientConfigure::getGameConfig(uint32_t gameId)
{
    if (gameId == 0 || gameId == m_gameId) {
        return *this;
    }
    for (ClientConfig& config : m_gameConfigs) {
        if (config.m_gameId == gameId) {
            return config;
        }
    }
    // An id without a record shares the main record, so writes through this reference change the
    // main game's settings.
    return *this;
}

void ClientConfigure::addGameConfig(uint32_t gameId)
{
    for (const ClientConfig& config : m_gameConfigs) {
        if (config.m_gameId == gameId) {
            return;
        }
    }
    ClientConfig config;
    config.m_gameId = gameId;
    m_gameConfigs.push_back(std::move(config));
}

void ClientConfigure::reset()
{
    for (ClientConfig& config : m_gameConfigs) {
        config.reset();
    }
    // The qualified name picks the base version; a plain reset() would call this function again
    // without end.
    ClientConfig::reset();
}

} // namespace kvproxy
