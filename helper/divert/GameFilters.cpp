// A packet processor's divert policies by game.
#include "divert/GameFilters.h"

#include "common/FarloLog.h"
#include "divert/packetFilter.h"

namespace kvproxy {

GameFilters::GameFilters(std::shared_ptr<boost::asio::io_context> io) : m_ioContext(std::move(io))
{
}

GameFilters::Filter GameFilters::find(uint32_t gameId) const
{
    auto it = m_filters.find(gameId);
    return it == m_filters.end() ? nullptr : it->second;
}

GameFilters::Filter GameFilters::findOrMake(uint32_t gameId)
{
    // The index operator inserts an empty pointer for an unknown game, and the reference lets the
    // new policy be stored in that same slot. find avoids this operator so that asking about a
    // game adds no entry.
    Filter& entry = m_filters[gameId];
    if (!entry) {
        entry = std::make_shared<PacketFilter>(m_ioContext, gameId);
    }
    return entry;
}

void GameFilters::add(uint32_t gameId, const Apply& merge, const Apply& apply)
{
    // This test has to come before findOrMake, which would create the policy and hide that the
    // game was new. `existing` also holds a share of the policy, so it outlives the merge even if
    // the callback removes the game.
    if (Filter existing = find(gameId)) {
        KV_LOG_INFO("game is exsit, consolidated split table");
        merge(*existing);
        return;
    }
    apply(*findOrMake(gameId));
}

bool GameFilters::remove(uint32_t gameId)
{
    auto it = m_filters.find(gameId);
    if (it == m_filters.end()) {
        KV_LOG_INFO("filter %d is not exsit", static_cast<int>(gameId));
        return false;
    }
    m_filters.erase(it);
    KV_LOG_INFO("delete filter id:%d", static_cast<int>(gameId));
    return true;
}

} // namespace kvproxy
