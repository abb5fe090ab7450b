// The local store on a real SQLite file: my-games order, like marks, the zone and node caches, the
// node history cap and message read states.
#include "AppTestMain.h"
#include "Storage/KVDBManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Exercises the store through its two ways of writing. Saving and liking a game go through the
// manager and report back by callback, which the helpers wait for; the other changes are static
// functions run inside saveSync on a database handle, whose result is checked directly. Reading
// goes through the manager, or through plain SQL where the stored row itself matters. Each test
// starts with a new database file, so the sort indexes and row counts it expects begin from
// nothing.
KVGameInfo game(qint64 id, const QString& name, bool liked = false, qint64 sortIndex = 0)
{
    KVGameInfo g = KVGameInfo::fromJson(QJsonObject{{"game_id", id}, {"game_name_cn", name}, {"icon", "i.png"}});
    // These two are not part of a game's JSON, so they can only be set after reading it.
    g.liked = liked;
    g.dbSortIndex = sortIndex;
    return g;
}

// The address goes in unchecked as plain text, which is why tests can use short names like "a" for
// it.
KVNodeInfoModel node(const QString& ip)
{
    return KVNodeInfoModel::fromJson(
        QJsonObject{{"public_ip", ip}, {"host_name", "n-" + ip}, {"ping_ports", QJsonArray{1, 2}}});
}

// Keeps the order of the list, so comparing ids checks the sorting as well as the content.
QList<qint64> idsOf(const QList<KVGameInfo>& games)
{
    QList<qint64> ids;
    for (const KVGameInfo& g : games) {
        ids.append(g.game_id);
    }
    return ids;
}

} // namespace

// The manager is built on the store, so it has to go first. The member order ensures this at
// destruction, because members are destroyed in reverse, and cleanup does the same after each
// test.
class TestKVDBManager : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<AppDatabase> m_store;
    std::unique_ptr<KVDBManager> m_db;

    // The save finishes later, through its callback, so the event loop has to run until then. The
    // callback writes to a local variable by reference, which is why the helper must wait for it
    // before returning.
    void saveAndWait(const KVGameInfo& g)
    {
        bool done = false;
        m_db->save(g, [&done]() { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, kTestWaitMs);
    }
    // Takes the reported result as its condition, so a failed save times out here. An id without a
    // row must also report success, since a test below likes such an id.
    void likeAndWait(qint64 id, bool liked)
    {
        bool done = false;
        m_db->setLiked(id, liked, [&done](bool saved, const QString&) { done = saved; });
        QTRY_VERIFY_WITH_TIMEOUT(done, kTestWaitMs);
    }

private slots:
    // Qt Test calls this before each test function and before each data row. The static counter
    // gives every call a new file name inside the one temporary folder.
    void init()
    {
        static int n = 0;
        m_store = std::make_unique<AppDatabase>(m_dir.path() + QStringLiteral("/store%1.sqlite").arg(++n));
        QVERIFY(m_store->ok());
        m_db = std::make_unique<KVDBManager>(*m_store);
    }
    void cleanup()
    {
        m_db.reset();
        m_store.reset();
    }

    void emptyStore()
    {
        QVERIFY(m_db->fetchMyGames().isEmpty());
        QCOMPARE(m_db->maxSortIndex(), 0);
        saveAndWait(game(7, "七"));
        const QList<KVGameInfo> games = m_db->fetchMyGames();
        QCOMPARE(games.size(), 1);
        // A saved game gets the highest index plus one; in an empty store that is 0 + 1.
        QCOMPARE(games.at(0).dbSortIndex, 1);
        QCOMPARE(games.at(0).game_name_cn, "七");
        // The stored row holds the game's own keys only: not the key it was read with and does not know.
        QSqlQuery q(m_store->database());
        QVERIFY(q.exec("SELECT gameInfo FROM MyAccGame WHERE gameId = 7") && q.next());
        const QJsonObject stored = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
        QCOMPARE(stored.value("game_name_cn").toString(), "七");
        QVERIFY(!stored.contains("icon"));
    }

    // The three saves hand out indexes 1, 2 and 3. The last one goes to game 1 again, which
    // replaces its row and lifts it above game 2, as the list is sorted from the highest index
    // down.
    void saveUpdatesInPlaceAndGoesToTheTop()
    {
        saveAndWait(game(1, "a"));
        saveAndWait(game(2, "b"));
        saveAndWait(game(1, "a2"));
        const QList<KVGameInfo> games = m_db->fetchMyGames();
        QCOMPARE(idsOf(games), (QList<qint64>{1, 2}));
        QCOMPARE(games.at(0).game_name_cn, "a2");
        QCOMPARE(games.at(0).dbSortIndex, 3);
    }

    void refreshedListPutsNewGamesBelow()
    {
        QVERIFY(m_store->saveSync([](QSqlDatabase& db) { return KVDBManager::deleteAllMyGames(db); }));
        QVERIFY(m_store->saveSync([](QSqlDatabase& db) {
            // The first list holds games that keep their own index and liked mark, the second
            // holds new ones. New games are numbered downwards below the lowest index: with
            // nothing kept they get -1, -2 and -3 and so stay in the order given.
            return KVDBManager::saveMyGames({}, {game(1, "a"), game(2, "b"), game(3, "c")}, db);
        }));
        QList<KVGameInfo> games = m_db->fetchMyGames();
        QCOMPARE(idsOf(games), (QList<qint64>{1, 2, 3}));
        QCOMPARE(games.at(0).dbSortIndex, -1);
        QCOMPARE(games.at(2).dbSortIndex, -3);
        QVERIFY(!games.at(0).liked);

        QVERIFY(m_store->saveSync([](QSqlDatabase& db) { return KVDBManager::deleteAllMyGames(db); }));
        QVERIFY(m_store->saveSync([](QSqlDatabase& db) {
            // The lowest kept index is -2, so the new game 9 gets -3 and lands at the end.
            return KVDBManager::saveMyGames({game(5, "e", true, 4), game(6, "f", false, -2)}, {game(9, "new")}, db);
        }));
        games = m_db->fetchMyGames();
        QCOMPARE(idsOf(games), (QList<qint64>{5, 6, 9}));
        QCOMPARE(games.at(2).dbSortIndex, -3);
    }

    // Liked games come before the others, and a change of the mark puts the game first in the
    // group it enters. The saves leave the order 4, 3, 2, 1.
    void likingMovesToTheHeadOfItsGroup()
    {
        for (qint64 id : {1, 2, 3, 4}) {
            saveAndWait(game(id, "g"));
        }
        likeAndWait(2, true);
        likeAndWait(3, true);
        // Game 3 was liked last and so leads the liked group; 4 and 1 keep their order behind it.
        QCOMPARE(idsOf(m_db->fetchMyGames()), (QList<qint64>{3, 2, 4, 1}));
        likeAndWait(3, false);
        // Without its mark, 3 goes to the head of the other group, ahead of 4, and not back to its
        // old place.
        QCOMPARE(idsOf(m_db->fetchMyGames()), (QList<qint64>{2, 3, 4, 1}));
        likeAndWait(42, true); // no row: nothing changes
        QCOMPARE(idsOf(m_db->fetchMyGames()), (QList<qint64>{2, 3, 4, 1}));
        QVERIFY(m_store->saveSync([](QSqlDatabase& db) { return KVDBManager::deleteMyGame(4, db); }));
        QCOMPARE(idsOf(m_db->fetchMyGames()), (QList<qint64>{2, 3, 1}));
    }

    void cachedZone_data()
    {
        QTest::addColumn<QJsonArray>("seconds");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QJsonArray>("secondsLater"); // the second-level list when read back
        QTest::addColumn<int>("expectedIndex");       // -1: no cached zone
        const QJsonArray two{QJsonObject{{"second_zone_id", 11}, {"acct_id", 101}, {"name", "s1"}},
                             QJsonObject{{"second_zone_id", 12}, {"acct_id", 102}, {"name", "s2"}}};
        QTest::newRow("still there") << two << 1 << two << 1;
        // Index 1 chose s2, but the later list holds only s1. The choice cannot be found again, so
        // no zone is returned rather than a different one.
        QTest::newRow("gone") << two << 1 << QJsonArray{two.at(0)} << -1;
        // With no children index 0 points at nothing, and the selected zone is the zone itself.
        QTest::newRow("no second level") << QJsonArray() << 0 << QJsonArray() << 0;
    }

    void cachedZone()
    {
        QFETCH(QJsonArray, seconds);
        QFETCH(int, selected);
        QFETCH(QJsonArray, secondsLater);
        QFETCH(int, expectedIndex);
        GameZoneInfo zone =
            GameZoneInfo::fromJson(QJsonObject{{"acct_id", 100}, {"name", "z"}, {"second_zone", seconds}});
        zone.selectSecondIndex = selected;
        QVERIFY(m_store->saveSync([&zone](QSqlDatabase& db) { return KVDBManager::cacheZone(9, zone, db); }));
        if (secondsLater != seconds) {
            // The stored choice stays; the list is rewritten without it.
            GameZoneInfo changed = GameZoneInfo::fromJson(QJsonObject{{"acct_id", 100}, {"second_zone", secondsLater}});
            QVERIFY(m_store->saveSync([&](QSqlDatabase& db) {
                QSqlQuery q(db);
                // Changes only the zone's JSON, as if the list had been replaced after the choice
                // was stored.
                q.prepare("UPDATE GameCachedZoneInfo SET zoneInfo = ? WHERE gameId = 9");
                q.addBindValue(QString::fromUtf8(QJsonDocument(changed.toJSON()).toJson()));
                return q.exec();
            }));
        }
        const std::optional<GameZoneInfo> cached = m_db->cachedZone(9);
        QCOMPARE(cached.has_value(), expectedIndex >= 0);
        if (cached) {
            QCOMPARE(cached->selectSecondIndex, expectedIndex);
            // Checks the choice by name as well as by index: s2 for index 1, and the zone's own
            // name when it has no children.
            QCOMPARE(cached->selectedZone().name, expectedIndex == 1 ? "s2" : "z");
            // The children were given no firstName; it is filled with the parent's name when the
            // cached zone is read back.
            QCOMPARE(cached->second_zone.isEmpty() ? QString() : cached->second_zone.at(0).firstName,
                     cached->second_zone.isEmpty() ? QString() : "z");
        }
        QVERIFY(!m_db->cachedZone(10));
    }

    // The zone id is the key, so a second node for zone 5 replaces the first. The count is read
    // with SQL because cachedNode returns a single node and could not reveal a leftover row.
    void cachedNodeKeepsOneRowPerZone()
    {
        QVERIFY(m_store->saveSync([](QSqlDatabase& db) { return KVDBManager::cacheNode(5, node("1.1.1.1"), db); }));
        QVERIFY(m_store->saveSync([](QSqlDatabase& db) { return KVDBManager::cacheNode(5, node("2.2.2.2"), db); }));
        QCOMPARE(m_db->cachedNode(5)->public_ip, "2.2.2.2");
        QCOMPARE(m_db->cachedNode(5)->ping_ports, (QList<qint64>{1, 2}));
        QSqlQuery q(m_store->database());
        QVERIFY(q.exec("SELECT COUNT(*) FROM GameZoneCachedNode") && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QVERIFY(!m_db->cachedNode(6));
    }

    void nodeHistoryKeepsTheTwoNewest()
    {
        // The time is passed in rather than taken from the clock, so the order of picks, and even
        // a tie, can be set exactly.
        const auto pick = [this](qint64 zone, const QString& ip, qint64 at) {
            QVERIFY(m_store->saveSync(
                [&](QSqlDatabase& db) { return KVDBManager::addNodeHistory(zone, node(ip), db, at); }));
        };
        pick(1, "a", 100);
        pick(1, "b", 101);
        pick(1, "c", 102);
        QList<KVNodeInfoModel> history = m_db->nodeHistory(1);
        // Three nodes were picked and two are kept: "a", the oldest at 100, has been dropped.
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0).public_ip, "c");
        QCOMPARE(history.at(1).public_ip, "b");
        QCOMPARE(history.at(0).addTime, 102.0);
        pick(1, "b", 102); // same second as c: the re-picked node comes first
        history = m_db->nodeHistory(1);
        QCOMPARE(history.at(0).public_ip, "b");
        pick(2, "c", 103); // an address moves to the zone it was picked for last
        // Zone 1 held b and c, both at 102. Picking c for zone 2 takes it out of zone 1, leaving
        // only b there.
        QCOMPARE(m_db->nodeHistory(1).size(), 1);
        QCOMPARE(m_db->nodeHistory(2).at(0).public_ip, "c");
    }

    void markingReadTwiceLeavesOneRow()
    {
        QVERIFY(!m_db->isMessageRead("m1"));
        for (int i = 0; i < 2; ++i) {
            QVERIFY(m_store->saveSync([](QSqlDatabase& db) { return KVDBManager::markMessageRead("m1", db); }));
        }
        QVERIFY(m_db->isMessageRead("m1"));
        QSqlQuery q(m_store->database());
        // With a single row in the table, the bare isDelete column next to COUNT(*) comes from
        // that row.
        QVERIFY(q.exec("SELECT COUNT(*), isDelete FROM InfomationSaveInfo") && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toInt(), 0);
    }

    void hostileTextsStayValues()
    {
        // Quotes and SQL in keys and JSON never change what a statement does.
        const QString evil = QStringLiteral("x'); DELETE FROM InfomationSaveInfo; --");
        QVERIFY(m_store->saveSync([](QSqlDatabase& db) { return KVDBManager::markMessageRead("keep", db); }));
        QVERIFY(m_store->saveSync([&evil](QSqlDatabase& db) { return KVDBManager::markMessageRead(evil, db); }));
        QVERIFY(m_db->isMessageRead("keep"));
        QVERIFY(m_db->isMessageRead(evil));
        // Here the same text travels inside the game's JSON and must come back unchanged.
        saveAndWait(game(3, evil));
        QCOMPARE(m_db->fetchMyGames().at(0).game_name_cn, evil);
    }
};

CORVANE_TEST_GUILESS_MAIN(TestKVDBManager)
#include "TestKVDBManager.moc"
