// The message hub's table of per-game control session managers: flows of a game reach their
// transports through the manager kept here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "session/ControlSessionManager.h"

namespace kvproxy {

class Intermediary {
public:
    void setControlSessionManager(uint32_t gameId, std::shared_ptr<ControlSessionManager> manager);
    // Drops the manager kept for the game.
    void removeControlSessionManager(uint32_t gameId);
    std::shared_ptr<ControlSessionManager> controlSessionManager(uint32_t gameId) const;

private:
    std::map<uint32_t, std::shared_ptr<ControlSessionManager>> m_managers;
};

} // namespace kvproxy
