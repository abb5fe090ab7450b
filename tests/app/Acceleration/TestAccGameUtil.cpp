// The entry from the game lists: sign-in, a start under way for another title, the switch alert,
// the same title's zone and node in use, and the game stored among the user's own games. The
// windows it opens are recorded by a stand-in of the widgets' side.
#include "AppServerTest.h"
#include "AppTestMain.h"

#include "Acceleration/AccGameUtil.h"

#include <QSignalSpy>

namespace {

// Drives AccGameUtil::accGame and compares what it asked of the user interface with an exact list.
// Each window call becomes one line in calls, in order, so one comparison also proves that no
// other window opened. The fixture signs in and builds the entry over the context's services;
// tests then set the acceleration state they need, call accGame, and check the panel line and,
// where it matters, the stored game.
class RecordingUi : public AccGameEntryUi {
public:
    void showLogin() override { calls.append("login"); }
    void showToast(const QString& text) override { calls.append("toast " + text); }
    // The callback is kept instead of run, so a test can look at the state while the alert is
    // still open and then confirm it itself.
    void askSwitch(const QString& content, std::function<void()> confirmed) override
    {
        calls.append("switch " + content);
        confirm = std::move(confirmed);
    }
    void chooseZoneAndNode(const KVGameInfo& game, bool, ZoneAndNode chosen) override
    {
        calls.append(QStringLiteral("chooser %1").arg(game.game_id));
        chosen(GameZoneInfo::fromJson(QJsonObject{{"acct_id", 5}}),
               KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "192.0.2.5"}}));
    }
    void showDetailPanel(const KVGameInfo& game, const std::optional<GameZoneInfo>& zone,
                         const std::optional<KVNodeInfoModel>& node, bool start) override
    {
        // A missing zone is written as -1 and a missing node as a dash, so neither can pass for a
        // real choice; start is written as 1 or 0.
        calls.append(QStringLiteral("panel %1 zone %2 node %3 start %4")
                         .arg(game.game_id)
                         .arg(zone ? zone->acct_id : -1)
                         .arg(node ? node->public_ip : QStringLiteral("-"))
                         .arg(start));
    }

    QStringList calls;
    std::function<void()> confirm;
};

// Only the id is given, which is what these tests tell games apart by.
KVGameInfo game(qint64 id)
{
    return KVGameInfo::fromJson(QJsonObject{{"game_id", id}});
}

} // namespace

class TestAccGameUtil : public AppServerTest {
    Q_OBJECT
private:
    RecordingUi m_ui;
    std::unique_ptr<AccGameUtil> m_entry;

    void afterInit() override
    {
        // Drops the calls and the callback of an earlier test. The object itself stays in place,
        // as the entry reports to this same m_ui.
        m_ui = {};
        m_entry = std::make_unique<AccGameUtil>(AccGameUtil::Services{m_ctx->userState, m_ctx->accelerator,
                                                                      m_ctx->gameAcc, m_ctx->appAcc, m_ctx->dbManager,
                                                                      m_ctx->defaults, m_ctx->center},
                                                m_ui);
        // Without a signed-in user accGame stops at the login window, so the tests start signed
        // in.
        signInLocally();
    }
    // The entry works on services of the context, so it is released ahead of the cleanup.
    void beforeCleanup() override { m_entry.reset(); }

    // The game panel shows game 42 accelerating, as the helper reported it.
    void accelerateGame42()
    {
        m_ctx->gameAcc.setGame(game(42), GameZoneInfo::fromJson(QJsonObject{{"acct_id", 9}}),
                               KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "127.0.0.9"}}));
        m_ctx->accelerator.setAccingGameId(42);
        // The status is handed in directly, so no helper has to run; status 1 is what turns the
        // acceleration on.
        m_ctx->accelerator.handleStatusMessage({{"status", 1}, {"eventName", "CONNECTED"}});
        QVERIFY(m_ctx->accelerator.isAccelerating());
    }

    bool storedInMyGames(qint64 id)
    {
        // Polls, since the game may reach the store after accGame has returned.
        return waitUntil([this, id] {
            for (const KVGameInfo& stored : m_ctx->dbManager.fetchMyGames()) {
                if (stored.game_id == id) {
                    return true;
                }
            }
            return false;
        });
    }

private slots:
    void signedOutOpensTheLoginOnly()
    {
        // Undoes the sign-in made by afterInit.
        m_ctx->userState.userInfo.reset();
        m_entry->accGame(game(42), true, std::nullopt, std::nullopt);
        QCOMPARE(m_ui.calls, QStringList{"login"});
        // Gives a late store time to show up, so that the empty list below means something.
        QTest::qWait(100);
        QVERIFY(m_ctx->dbManager.fetchMyGames().isEmpty());
    }

    void anotherTitlesStartUnderWayIsRefused()
    {
        // A delay of 60 s keeps the start of game 42 pending for the whole test, so it is under
        // way but not yet accelerating.
        m_ctx->gameAcc.setStartDelayMs(60000);
        m_ctx->gameAcc.setGame(game(42), GameZoneInfo::fromJson(QJsonObject{{"acct_id", 1}}),
                               KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "192.0.2.1"}}));
        m_ctx->gameAcc.beginAcc();
        m_entry->accGame(game(43), true, std::nullopt, std::nullopt);
        QCOMPARE(m_ui.calls, QStringList{"toast 已有其他应用正在加速启动过程中，暂不能加速所选应用"});
        // The same title is not refused: it goes on to the chooser and the panel.
        m_ui.calls.clear();
        // No zone or node is passed, so the chooser supplies them; coming from a list, the panel
        // opens with start 0.
        m_entry->accGame(game(42), true, std::nullopt, std::nullopt);
        QCOMPARE(m_ui.calls, (QStringList{"chooser 42", "panel 42 zone 5 node 192.0.2.5 start 0"}));
    }

    void anotherTitleAcceleratingAsksFirst_data()
    {
        QTest::addColumn<bool>("fromList");
        QTest::addColumn<QString>("content");
        QTest::newRow("from a list") << true << "当前已有正在加速的应用，是否确认停止加速？";
        QTest::newRow("from a start button")
            << false << "当前已有正在加速的应用，加速其他应用可能导致当前应用\n断线，是否尝试加速？";
    }
    void anotherTitleAcceleratingAsksFirst()
    {
        QFETCH(bool, fromList);
        QFETCH(QString, content);
        accelerateGame42();
        const auto zone = GameZoneInfo::fromJson(QJsonObject{{"acct_id", 3}});
        const auto node = KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "192.0.2.3"}});
        m_entry->accGame(game(43), fromList, zone, node);
        QCOMPARE(m_ui.calls, QStringList{"switch " + content});
        // The alert alone stops nothing: game 42 goes on until the user confirms.
        QVERIFY(!m_ctx->accelerator.isStopAcc());
        m_ui.confirm();
        QVERIFY(m_ctx->accelerator.isStopAcc());
        // The zone and node passed in survive the wait for the confirmation, and no chooser opens.
        // From a list the line ends in start 0, from a start button in start 1.
        QCOMPARE(m_ui.calls.last(), QStringLiteral("panel 43 zone 3 node 192.0.2.3 start %1").arg(!fromList));
        QVERIFY(storedInMyGames(43));
    }

    void sameTitleOpensWithTheZoneAndNodeInUse()
    {
        accelerateGame42();
        // The recent zone and node are stored with the same values that accelerateGame42 set, so
        // both places agree on zone 9 and node 127.0.0.9.
        m_ctx->defaults.setValue("kAccGameRecentAccZoneInfo", QJsonObject{{"acct_id", 9}}.toVariantMap());
        m_ctx->defaults.setValue("kAccGameRecentAccNodeInfo", QJsonObject{{"public_ip", "127.0.0.9"}}.toVariantMap());
        // The spy must be in place before accGame, or a notification posted during the call would
        // be missed.
        QSignalSpy posted(&m_ctx->center, &NotificationCenter::posted);
        m_entry->accGame(game(42), true, std::nullopt, std::nullopt);
        // Neither a chooser nor a switch alert comes first, although the call passed no zone and
        // no node.
        QCOMPARE(m_ui.calls, QStringList{"panel 42 zone 9 node 127.0.0.9 start 0"});
        QVERIFY(storedInMyGames(42));
        // Posted once when the panel shows and once when the game is stored.
        QVERIFY(waitUntil([&posted] { return posted.size() == 2; }));
        QCOMPARE(posted.first().at(0).toString(), QStringLiteral("kShowAccGameListPage"));
    }

    void nothingAcceleratingStartsFromAStartButton()
    {
        // Zone and node are given and nothing is accelerating, so there is nothing to ask;
        // fromList is false, which makes the panel open with start 1.
        m_entry->accGame(game(44), false, GameZoneInfo::fromJson(QJsonObject{{"acct_id", 2}}),
                         KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "192.0.2.2"}}));
        QCOMPARE(m_ui.calls, QStringList{"panel 44 zone 2 node 192.0.2.2 start 1"});
        QVERIFY(storedInMyGames(44));
    }
};

CORVANE_TEST_GUILESS_MAIN(TestAccGameUtil)
#include "TestAccGameUtil.moc"
