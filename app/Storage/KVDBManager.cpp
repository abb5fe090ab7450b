// Store operations; see KVDBManager.h. Every value reaches SQL as a bound parameter.
#include "KVDBManager.h"

#include "Network/JsonValue.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Turns games, zones, nodes and message marks into table rows and back: the models travel as JSON
// text in one column, while values used for lookup and ordering have columns of their own. Reads
// go through m_store.database(); static change operations work on the database handed to them, so
// several can share one change block. Cache and mark operations look up the row id with findRow,
// then update that row or insert a new one. Games are ordered by sort_index, which saveMyGames
// extends downwards and save and setLiked extend upwards.
QString jsonText(const QJsonValue& value)
{
    return QString::fromUtf8(Json::prettyText(value));
}

QJsonValue parsedText(const QVariant& text)
{
    const std::optional<QJsonValue> parsed = Json::parseFragment(text.toString().toUtf8());
    return parsed ? *parsed : QJsonValue();
}

// Runs a statement with its values bound in order; false when it fails.
bool exec(QSqlQuery& query, const QString& statement, const QVariantList& values)
{
    // Values fill the question marks by position, so each list must follow the order in its
    // statement.
    if (!query.prepare(statement)) {
        return false;
    }
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    return query.exec();
}

// The id of the first row matching "column = value", or nothing.
std::optional<qint64> findRow(QSqlDatabase& db, const QString& table, const QString& column, const QVariant& value)
{
    // SQL cannot bind table or column names, so these two are put into the text itself; the
    // callers in this file pass fixed literals. Should several rows match, the lowest id wins.
    QSqlQuery query(db);
    if (!exec(query, QStringLiteral("SELECT id FROM %1 WHERE %2 = ? ORDER BY id LIMIT 1").arg(table, column),
              {value}) ||
        !query.next()) {
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

QList<KVGameInfo> gamesWhereLiked(QSqlDatabase& db, bool liked)
{
    QList<KVGameInfo> games;
    QSqlQuery query(db);
    if (!exec(query,
              QStringLiteral("SELECT gameInfo, liked, sort_index FROM MyAccGame WHERE liked = ? "
                             "ORDER BY sort_index DESC, id"),
              {liked ? 1 : 0})) {
        return games;
    }
    while (query.next()) {
        KVGameInfo game = KVGameInfo::fromJson(parsedText(query.value(0)));
        // The columns override the JSON, because setLiked changes liked and sort_index without
        // rewriting gameInfo.
        game.liked = query.value(1).toBool();
        game.dbSortIndex = query.value(2).toLongLong();
        games.append(game);
    }
    return games;
}

bool insertGame(QSqlDatabase& db, const KVGameInfo& game, qint64 sortIndex, bool liked)
{
    QSqlQuery query(db);
    return exec(query, QStringLiteral("INSERT INTO MyAccGame (gameId, gameInfo, liked, sort_index) VALUES (?,?,?,?)"),
                {game.game_id, jsonText(game.toJSON()), liked ? 1 : 0, sortIndex});
}

} // namespace

QList<KVGameInfo> KVDBManager::fetchMyGames()
{
    return gamesWhereLiked(m_store.database(), true) + gamesWhereLiked(m_store.database(), false);
}

qint64 KVDBManager::maxSortIndex(std::optional<bool> liked)
{
    QSqlQuery query(m_store.database());
    // Two tests that look alike: liked asks whether a filter was given, *liked which group is
    // meant, so maxSortIndex(false) looks at the unliked games and not at the whole table.
    const bool ok =
        liked ? exec(query,
                     QStringLiteral("SELECT sort_index FROM MyAccGame WHERE liked = ? ORDER BY sort_index DESC "
                                    "LIMIT 1"),
                     {*liked ? 1 : 0})
              : exec(query, QStringLiteral("SELECT sort_index FROM MyAccGame ORDER BY sort_index DESC LIMIT 1"), {});
    return ok && query.next() ? query.value(0).toLongLong() : 0;
}

std::optional<GameZoneInfo> KVDBManager::cachedZone(qint64 gameId)
{
    QSqlQuery query(m_store.database());
    if (!exec(query,
              QStringLiteral("SELECT zoneInfo, secondZoneId FROM GameCachedZoneInfo WHERE gameId = ? "
                             "ORDER BY id LIMIT 1"),
              {gameId}) ||
        !query.next()) {
        return std::nullopt;
    }
    GameZoneInfo zone = GameZoneInfo::fromJson(parsedText(query.value(0)));
    // The choice is rebuilt from the secondZoneId column: with second zones 11, 12, 13 and a
    // stored 12 the index becomes 1. A zone without second zones is returned with index 0, and its
    // stored id is not looked at.
    zone.selectSecondIndex = 0;
    if (zone.second_zone.isEmpty()) {
        return zone;
    }
    const qint64 secondZoneId = query.value(1).toLongLong();
    for (int i = 0; i < zone.second_zone.size(); ++i) {
        if (zone.second_zone.at(i).second_zone_id == secondZoneId) {
            zone.selectSecondIndex = i;
            return zone;
        }
    }
    return std::nullopt; // the cached choice no longer exists
}

std::optional<KVNodeInfoModel> KVDBManager::cachedNode(qint64 zoneId)
{
    QSqlQuery query(m_store.database());
    if (!exec(query, QStringLiteral("SELECT nodeInfo FROM GameZoneCachedNode WHERE zoneId = ? ORDER BY id LIMIT 1"),
              {zoneId}) ||
        !query.next()) {
        return std::nullopt;
    }
    return KVNodeInfoModel::fromJson(parsedText(query.value(0)));
}

QList<KVNodeInfoModel> KVDBManager::nodeHistory(qint64 zoneId)
{
    QList<KVNodeInfoModel> nodes;
    QSqlQuery query(m_store.database());
    if (!exec(query,
              QStringLiteral("SELECT nodeInfo, addTime FROM GameZoneCachedNodeHistory WHERE zoneId = ? "
                             "ORDER BY addTime DESC, id DESC"),
              {zoneId})) {
        return nodes;
    }
    while (query.next()) {
        KVNodeInfoModel node = KVNodeInfoModel::fromJson(parsedText(query.value(0)));
        // The node's toJSON does not write addTime, so it has to come from the column.
        node.addTime = static_cast<double>(query.value(1).toLongLong());
        nodes.append(node);
    }
    return nodes;
}

bool KVDBManager::isMessageRead(const QString& msgId)
{
    QSqlQuery query(m_store.database());
    return exec(query, QStringLiteral("SELECT isRead FROM InfomationSaveInfo WHERE msgId = ? ORDER BY id LIMIT 1"),
                {msgId}) &&
           query.next() && query.value(0).toBool();
}

// Marking twice keeps one row: the second call updates what the first one inserted. An update
// leaves isDelete as it is; a new row starts with 0.
bool KVDBManager::markMessageRead(const QString& msgId, QSqlDatabase& db)
{
    QSqlQuery query(db);
    if (const std::optional<qint64> row =
            findRow(db, QStringLiteral("InfomationSaveInfo"), QStringLiteral("msgId"), msgId)) {
        return exec(query, QStringLiteral("UPDATE InfomationSaveInfo SET isRead = 1 WHERE id = ?"), {*row});
    }
    return exec(query, QStringLiteral("INSERT INTO InfomationSaveInfo (msgId, isRead, isDelete) VALUES (?,1,0)"),
                {msgId});
}

bool KVDBManager::deleteAllMyGames(QSqlDatabase& db)
{
    QSqlQuery query(db);
    return exec(query, QStringLiteral("DELETE FROM MyAccGame WHERE 1=1"), {});
}

// Inserts without looking for existing rows, so a game still in the table would get a second one;
// the table has to be emptied first, as deleteAllMyGames does. Stored games keep their index and
// like mark; fresh ones go below them in list order and start unliked.
bool KVDBManager::saveMyGames(const QList<KVGameInfo>& stored, const QList<KVGameInfo>& fresh, QSqlDatabase& db)
{
    qint64 low = 0;
    for (int i = 0; i < stored.size(); ++i) {
        // The first entry sets low outright, since a start from 0 would hide a minimum above 0.
        // Stored 5 and 3 give 3, so two fresh games get 2 and 1; with nothing stored they get -1
        // and -2.
        low = i == 0 ? stored.at(i).dbSortIndex : std::min(low, stored.at(i).dbSortIndex);
    }
    for (const KVGameInfo& game : stored) {
        if (!insertGame(db, game, game.dbSortIndex, game.liked)) {
            return false;
        }
    }
    for (const KVGameInfo& game : fresh) {
        --low;
        if (!insertGame(db, game, low, false)) {
            return false;
        }
    }
    return true;
}

bool KVDBManager::deleteMyGame(qint64 gameId, QSqlDatabase& db)
{
    const std::optional<qint64> row = findRow(db, QStringLiteral("MyAccGame"), QStringLiteral("gameId"), gameId);
    if (!row) {
        return true;
    }
    QSqlQuery query(db);
    return exec(query, QStringLiteral("DELETE FROM MyAccGame WHERE id = ?"), {*row});
}

bool KVDBManager::cacheZone(qint64 gameId, const GameZoneInfo& zone, QSqlDatabase& db)
{
    QSqlQuery query(db);
    // Shared by both statements, so their first three placeholders must keep this order; the
    // update appends the row id for its WHERE. The second zone's id is stored on its own for
    // cachedZone to match.
    const QVariantList values{gameId, jsonText(zone.toJSON()), zone.selectedZone().second_zone_id};
    if (const auto row = findRow(db, QStringLiteral("GameCachedZoneInfo"), QStringLiteral("gameId"), gameId)) {
        return exec(query,
                    QStringLiteral("UPDATE GameCachedZoneInfo SET gameId = ?, zoneInfo = ?, secondZoneId = ? "
                                   "WHERE id = ?"),
                    values + QVariantList{*row});
    }
    return exec(query, QStringLiteral("INSERT INTO GameCachedZoneInfo (gameId, zoneInfo, secondZoneId) VALUES (?,?,?)"),
                values);
}

bool KVDBManager::cacheNode(qint64 zoneId, const KVNodeInfoModel& node, QSqlDatabase& db)
{
    QSqlQuery query(db);
    const QVariantList values{zoneId, jsonText(node.toJSON())};
    if (const auto row = findRow(db, QStringLiteral("GameZoneCachedNode"), QStringLiteral("zoneId"), zoneId)) {
        return exec(query, QStringLiteral("UPDATE GameZoneCachedNode SET zoneId = ?, nodeInfo = ? WHERE id = ?"),
                    values + QVariantList{*row});
    }
    return exec(query, QStringLiteral("INSERT INTO GameZoneCachedNode (zoneId, nodeInfo) VALUES (?,?)"), values);
}

// The old row is looked up by address alone, so it may belong to another zone. Example: a zone
// holds B from time 20 and A from 10. Picking C at 30 gives C, B, A, and A is deleted; picking A
// at 30 instead replaces A's old row and gives A, B.
bool KVDBManager::addNodeHistory(qint64 zoneId, const KVNodeInfoModel& node, QSqlDatabase& db, qint64 nowSeconds)
{
    QSqlQuery query(db);
    const QVariantList values{nowSeconds, zoneId, jsonText(node.toJSON()), node.public_ip};
    // A re-picked node is written anew, so that the newest row also has the highest id: among
    // picks in the same second, the latest still comes first.
    if (const auto row =
            findRow(db, QStringLiteral("GameZoneCachedNodeHistory"), QStringLiteral("nodeIp"), node.public_ip)) {
        if (!exec(query, QStringLiteral("DELETE FROM GameZoneCachedNodeHistory WHERE id = ?"), {*row})) {
            return false;
        }
    }
    if (!exec(query,
              QStringLiteral("INSERT INTO GameZoneCachedNodeHistory (addTime, zoneId, nodeInfo, nodeIp) "
                             "VALUES (?,?,?,?)"),
              values)) {
        return false;
    }
    QSqlQuery rows(db);
    if (!exec(
            rows,
            QStringLiteral("SELECT id FROM GameZoneCachedNodeHistory WHERE zoneId = ? ORDER BY addTime DESC, id DESC"),
            {zoneId})) {
        return false;
    }
    // Ids are collected before deleting, so that no row is removed while the select is still
    // stepping through the table. Positions 0 and 1 are the two kept.
    QVariantList stale;
    for (int position = 0; rows.next(); ++position) {
        if (position >= 2) {
            stale.append(rows.value(0));
        }
    }
    for (const QVariant& id : stale) {
        if (!exec(query, QStringLiteral("DELETE FROM GameZoneCachedNodeHistory WHERE id = ?"), {id})) {
            return false;
        }
    }
    return true;
}

// The game moves to the top of the group it joins: if the liked games reach 7, it gets 8. A game
// that is not stored changes nothing and gives true. The block uses this for maxSortIndex, so the
// manager must exist until it has run.
void KVDBManager::setLiked(qint64 gameId, bool liked, AppDatabase::SaveCompletion completion)
{
    m_store.saveAsync(
        [this, gameId, liked](QSqlDatabase& db) {
            const auto row = findRow(db, QStringLiteral("MyAccGame"), QStringLiteral("gameId"), gameId);
            if (!row) {
                return true;
            }
            QSqlQuery query(db);
            return exec(query, QStringLiteral("UPDATE MyAccGame SET liked = ?, sort_index = ? WHERE id = ?"),
                        {liked ? 1 : 0, maxSortIndex(liked) + 1, *row});
        },
        std::move(completion));
}

void KVDBManager::save(const KVGameInfo& game, std::function<void()> completion)
{
    m_store.saveAsync(
        [this, game](QSqlDatabase& db) {
            // Taken over all rows, liked or not, so that the saved game comes first in its group:
            // highest 12 gives 13. An already stored game moves up too.
            const qint64 highest = maxSortIndex();
            QSqlQuery query(db);
            const QVariantList values{game.game_id, jsonText(game.toJSON()), highest + 1, game.liked ? 1 : 0};
            if (const auto row = findRow(db, QStringLiteral("MyAccGame"), QStringLiteral("gameId"), game.game_id)) {
                return exec(query,
                            QStringLiteral("UPDATE MyAccGame SET gameId = ?, gameInfo = ?, sort_index = ?, liked = ? "
                                           "WHERE id = ?"),
                            values + QVariantList{*row});
            }
            return exec(query,
                        QStringLiteral("INSERT INTO MyAccGame (gameId, gameInfo, sort_index, liked) VALUES (?,?,?,?)"),
                        values);
        },
        [completion = std::move(completion)](bool, const QString&) {
            // The result is dropped: the caller learns that the save has ended, not how. The test
            // is needed because calling an empty std::function throws.
            if (completion) {
                completion();
            }
        });
}
