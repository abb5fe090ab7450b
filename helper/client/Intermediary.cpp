// Message hub: per-game control session managers.
#include "client/Intermediary.h"

namespace kvproxy {

void Intermediary::setControlSessionManager(uint32_t gameId, std::shared_ptr<ControlSessionManager> manager)
{
    m_managers[gameId] = std::move(manager);
}

void Intermediary::removeControlSessionManager(uint32_t gameId)
{
    m_managers.erase(gameId);
}

std::shared_ptr<ControlSessionManager> Intermediary::controlSessionManager(uint32_t gameId) const
{
    auto it = m_managers.find(gameId);
    return it == m_managers.end() ? nullptr : it->second;
}

} // namespace kvproxy
