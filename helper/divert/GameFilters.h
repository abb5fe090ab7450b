// The divert policies a packet processor keeps per game: one PacketFilter for each game id it was
// given rules for, made on the engine's loop. The processors share the two operations that add a
// game's further document and remove a game, with their log lines; what a new or an existing
// policy does with the document is the processor's (a callable). Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace kvproxy {

class PacketFilter;

class GameFilters {
public:
    using Filter = std::shared_ptr<PacketFilter>;
    using Table = std::map<uint32_t, Filter>;
    // Applies a document to one game's policy.
    using Apply = std::function<void(PacketFilter& filter)>;

    explicit GameFilters(std::shared_ptr<boost::asio::io_context> io);

    // The game's policy; empty when it has none.
    Filter find(uint32_t gameId) const;
    // The game's policy, made (empty) first when it has none.
    Filter findOrMake(uint32_t gameId);
    // A further document for a game: a game that has a policy logs "game is exsit, consolidated
    // split table" and hands it to `merge`; any other gets a new policy, which goes to `apply`.
    void add(uint32_t gameId, const Apply& merge, const Apply& apply);
    // Drops the game's policy ("delete filter id:%d"): true, or false when the game had none
    // ("filter %d is not exsit"). The policy is released with its last holder.
    bool remove(uint32_t gameId);
    void clear() { m_filters.clear(); }

    // Every game's policy, in game-id order.
    const Table& all() const { return m_filters; }

private:
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    Table m_filters;
};

} // namespace kvproxy
