// The one reader and writer of the store's entities: my games with their order and like marks, the
// last zone and node per game and zone, the node history per zone, and message read states.
// Reads return at once; change operations take the database of a change block (AppDatabase).
#pragma once

#include "AppDatabase.h"
#include "GameModels.h"

#include <functional>
#include <optional>

class KVDBManager {
public:
    explicit KVDBManager(AppDatabase& store) : m_store(store) {}

    // Liked games first, then the others, each group by sort index from high to low.
    QList<KVGameInfo> fetchMyGames();
    // The highest sort index over all rows, or over the rows with that like mark; 0 when none.
    qint64 maxSortIndex(std::optional<bool> liked = std::nullopt);
    std::optional<GameZoneInfo> cachedZone(qint64 gameId);
    std::optional<KVNodeInfoModel> cachedNode(qint64 zoneId);
    // The zone's nodes, newest first, each with its addTime.
    QList<KVNodeInfoModel> nodeHistory(qint64 zoneId);
    // True when a row for the message exists and is marked read.
    bool isMessageRead(const QString& msgId);

    // Change operations, run inside a change block.
    static bool markMessageRead(const QString& msgId, QSqlDatabase& db);
    static bool deleteAllMyGames(QSqlDatabase& db);
    static bool saveMyGames(const QList<KVGameInfo>& stored, const QList<KVGameInfo>& fresh, QSqlDatabase& db);
    static bool deleteMyGame(qint64 gameId, QSqlDatabase& db);
    static bool cacheZone(qint64 gameId, const GameZoneInfo& zone, QSqlDatabase& db);
    static bool cacheNode(qint64 zoneId, const KVNodeInfoModel& node, QSqlDatabase& db);
    // Keeps the zone's two newest nodes; a node address moves to the zone it was picked for last.
    static bool addNodeHistory(qint64 zoneId, const KVNodeInfoModel& node, QSqlDatabase& db, qint64 nowSeconds);

    // Operations that open their own asynchronous save.
    void setLiked(qint64 gameId, bool liked, AppDatabase::SaveCompletion completion);
    void save(const KVGameInfo& game, std::function<void()> completion = {});

private:
    AppDatabase& m_store;
};
