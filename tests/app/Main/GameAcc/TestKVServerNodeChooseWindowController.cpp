// The zone and node window against the test web API and real UDP echo responders: nodes ranked by
// measured latency (game delay where the node reports its area), lost, late and never-answering
// probes ranked last, a second probe port tried after a failed one, stale answers of a zone the
// user has left ignored, the request's failures, the stored choice, and the history it keeps.
#include "Acceleration/WJUdpPing.h"
#include "AppTestMain.h"
#include "AppTestPaths.h"
#include "Common/Animations.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/WJToastView.h"
#include "GuiTestHelpers.h"
#include "Main/GameAcc/Views/KVNodeItemCell.h"
#include "Main/GameAcc/Views/KVServerItemCell.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "ModalHelpers.h"
#include "PeerProcess.h"
#include "Screenshots.h"
#include "ScriptedAcceleration.h"
#include "UdpEchoResponders.h"

#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

namespace {

const QString NodeAssign = QStringLiteral("/api/common_bll/acct/v1/mac/node_assign");

KVGameInfo testGame()
{
    return KVGameInfo::fromJson(QJsonObject{
        {"game_id", 77},
        {"game_name_cn", "测试游戏"},
        {"zone_info",
         QJsonArray{
             QJsonObject{{"acct_id", 101}, {"name", "亚服"}},
             QJsonObject{{"acct_id", 102},
                         {"name", "国际服"},
                         {"second_zone",
                          QJsonArray{QJsonObject{{"acct_id", 103}, {"name", "东京"}, {"second_zone_id", 21}},
                                     QJsonObject{{"acct_id", 104}, {"name", "首尔"}, {"second_zone_id", 22}}}}}}},
        {"zone_extra_info", QJsonArray{QJsonObject{{"acct_id", 101}, {"acct_flag", "hk"}},
                                       QJsonObject{{"acct_id", 103}, {"acct_flag", "tokyo"}}}}});
}

QJsonObject nodeJson(const QString& ip, const QJsonArray& ports, const QString& name = {})
{
    return QJsonObject{
        {"host_name", name.isEmpty() ? ip : name}, {"public_ip", ip}, {"ping_ports", ports}, {"node_source", "auto"}};
}

QStringList ips(const QList<KVNodeInfoModel>& nodes)
{
    QStringList list;
    for (const KVNodeInfoModel& node : nodes) {
        list.append(node.public_ip);
    }
    return list;
}

// A test relay node (tests/relay) on its own loopback address whose local ping line answers, or
// stays silent; its probe port is what the node list names.
class RelayNode {
public:
    RelayNode(const QString& address, bool silent)
    {
        QString script = testServerScript();
        script.replace(QStringLiteral("app/server/api_server.py"), QStringLiteral("relay/relay.py"));
        QStringList arguments{script, "--bind",           address, "--control-ports", "",  "--tcp-data-ports",
                              "",     "--udp-data-ports", "",      "--ping-ports",    "0", "--control-port",
                              "0"};
        if (silent) {
            arguments << "--set"
                      << "ping_silent_local=1";
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), arguments);
        // The relay loads a score of modules before it binds: on a starved machine that has taken
        // longer than 20 s.
        if (const std::optional<QByteArray> ports = readLineStartingWith(m_process, "READY ")) {
            m_pingPort = QJsonDocument::fromJson(*ports).object().value("ping").toArray().at(0).toInt();
        }
    }
    ~RelayNode()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    int pingPort() const { return m_pingPort; }

private:
    QProcess m_process;
    int m_pingPort = 0;
};

} // namespace

class TestKVServerNodeChooseWindowController : public ScriptedScreensTest {
    Q_OBJECT
private:
    std::optional<GameZoneInfo> m_chosenZone;
    std::optional<KVNodeInfoModel> m_chosenNode;
    int m_callbacks = 0;

    void afterScreensInit() override
    {
        m_callbacks = 0;
        m_chosenZone.reset();
        m_chosenNode.reset();
    }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        m_screens.reset();
    }

    KVServerNodeChooseWindowController* open(bool fromList = false, bool force = true,
                                             const std::optional<GameZoneInfo>& zone = std::nullopt)
    {
        KVServerNodeChooseWindowController::chooseZoneAndNode(
            *m_screens, testGame(), fromList, force, zone, std::nullopt,
            [this](const std::optional<GameZoneInfo>& chosenZone, const std::optional<KVNodeInfoModel>& chosenNode) {
                ++m_callbacks;
                m_chosenZone = chosenZone;
                m_chosenNode = chosenNode;
            });
        return KVServerNodeChooseWindowController::current();
    }

    static bool ranked(KVServerNodeChooseWindowController* window)
    {
        return waitUntil([window]() { return !window->isLoading(); });
    }

private slots:
    void ranksByMeasuredLatency()
    {
        // 0: 200 ms; 1: 10 ms and 5 ms on to the zone's area; 2: never answers; 3: silent port;
        // 4: answers in 80 ms (the second port of one node); 5: answers after the 1 s limit.
        UdpEchoResponders nodes(QJsonArray{
            QJsonObject{{"bind", "127.0.0.2"}, {"delay_ms", 200}},
            QJsonObject{{"bind", "127.0.0.3"},
                        {"delay_ms", 10},
                        {"areas", QJsonArray{QJsonObject{{"area", "hk"}, {"delay", 5}}}}},
            QJsonObject{{"bind", "127.0.0.4"}, {"silent", true}}, QJsonObject{{"bind", "127.0.0.5"}, {"silent", true}},
            QJsonObject{{"bind", "127.0.0.5"}, {"delay_ms", 80}},
            QJsonObject{{"bind", "127.0.0.6"}, {"delay_ms", 1500}}});
        QVERIFY(nodes.ok());
        m_server.setState("game_nodes",
                          QJsonObject{{"101", QJsonArray{nodeJson("127.0.0.2", {nodes.port(0)}),
                                                         nodeJson("127.0.0.4", {nodes.port(2)}, "silent"),
                                                         nodeJson("127.0.0.3", {nodes.port(1)}),
                                                         nodeJson("127.0.0.5", {nodes.port(3), nodes.port(4)}),
                                                         nodeJson("127.0.0.6", {nodes.port(5)}, "late"),
                                                         nodeJson("127.0.0.7", {}, "no ports")}}});
        KVServerNodeChooseWindowController* window = open();
        QVERIFY(window);
        QVERIFY(window->isLoading());
        QVERIFY(!window->accEnabled() && !window->refreshEnabled());
        QVERIFY(ranked(window));
        QCOMPARE(ips(window->nodes()),
                 (QStringList{"127.0.0.3", "127.0.0.5", "127.0.0.2", "127.0.0.4", "127.0.0.6", "127.0.0.7"}));
        const QList<KVNodeInfoModel>& ranking = window->nodes();
        QCOMPARE(ranking.at(0).gameDelay.value_or(-1), ranking.at(0).nodeDelay.value_or(0) + 5);
        QVERIFY(!ranking.at(1).gameDelay);
        QCOMPARE(ranking.at(3).nodeDelay, std::optional<double>(0));
        QCOMPARE(ranking.at(5).nodeDelay, std::optional<double>(0));
        QCOMPARE(nodes.received(3), 1); // the failed port once, then the next one
        QCOMPARE(nodes.received(4), 1);
        QVERIFY(window->accEnabled() && window->refreshEnabled());
        QCOMPARE(window->selectedNodeIndex(), 0);

        const QList<KVNodeItemCell*> cells = window->nodeCells();
        QCOMPARE(cells.size(), 6);
        QCOMPARE(cells.at(3)->nodeDelayLabel()->text(), "超时");
        QCOMPARE(cells.at(1)->gameDelayLabel()->text(), "智能专线");
        QVERIFY(cells.at(0)->hoverViewShown());
        saveScreenshot(window, QStringLiteral("node-choice"));

        const QJsonArray requests = m_server.requestsTo(NodeAssign);
        QCOMPARE(requests.size(), 1);
        const QJsonObject query = requests.at(0)["query"].toObject();
        QCOMPARE(query["zone_id"].toString(), "101");
        QCOMPARE(query["game_id"].toString(), "77");
        QCOMPARE(query["acct_mode"].toString(), "kvproxy");
        QVERIFY(!query.contains("node_ip"));
    }

    void ranksTheTestRelaysNodes()
    {
        RelayNode silent(QStringLiteral("127.0.0.8"), true);
        RelayNode answering(QStringLiteral("127.0.0.9"), false);
        QVERIFY(silent.pingPort() && answering.pingPort());
        // The relay answers its ping line before the window measures it.
        bool answered = false;
        QVERIFY(waitUntil([&]() {
            WJUdpPingTool::startPing(
                "127.0.0.9", answering.pingPort(), 1, 0.1, 1,
                [&answered](double delay, qint64, double, const auto&) { answered = answered || delay > 0; });
            return waitUntil([&answered]() { return answered; }, 1200);
        }));
        m_server.setState("game_nodes",
                          QJsonObject{{"101", QJsonArray{nodeJson("127.0.0.8", {silent.pingPort()}),
                                                         nodeJson("127.0.0.9", {answering.pingPort()})}}});
        KVServerNodeChooseWindowController* window = open();
        QVERIFY(ranked(window));
        // A relay process starved by a busy machine may miss the 1 s limit: measure again until a
        // measure gets its answer in time.
        QVERIFY(waitUntil([window]() {
            if (window->nodes().value(0).nodeDelay.value_or(0) > 0) {
                return true;
            }
            window->refreshAction();
            return ranked(window) && window->nodes().value(0).nodeDelay.value_or(0) > 0;
        }));
        QCOMPARE(ips(window->nodes()), (QStringList{"127.0.0.9", "127.0.0.8"}));
        QVERIFY(window->nodes().at(0).nodeDelay.value_or(0) > 0);
        QCOMPARE(window->nodes().at(1).nodeDelay, std::optional<double>(0));
    }

    void answersForALeftZoneAreIgnored()
    {
        UdpEchoResponders nodes(QJsonArray{QJsonObject{{"bind", "127.0.0.2"}, {"delay_ms", 300}},
                                           QJsonObject{{"bind", "127.0.0.3"}, {"delay_ms", 5}}});
        QVERIFY(nodes.ok());
        m_server.setState("game_nodes", QJsonObject{{"101", QJsonArray{nodeJson("127.0.0.2", {nodes.port(0)})}},
                                                    {"103", QJsonArray{nodeJson("127.0.0.3", {nodes.port(1)})}}});
        KVServerNodeChooseWindowController* window = open();
        QVERIFY(waitUntil([&nodes]() { return nodes.received(0) == 1; }));
        window->clickServer(1); // the second zone unfolds onto its first second-level zone
        QCOMPARE(window->currentZoneId(), std::optional<qint64>(103));
        QVERIFY(ranked(window));
        QCOMPARE(ips(window->nodes()), QStringList{"127.0.0.3"});
        QTest::qWait(1500); // the first zone's probe ends meanwhile
        QCOMPARE(ips(window->nodes()), QStringList{"127.0.0.3"});
        QVERIFY(!window->isLoading());
        // Clicking the chosen server again only folds it.
        window->clickServer(1);
        QVERIFY(!window->isLoading());
        QCOMPARE(m_server.requestsTo(NodeAssign).size(), 2);
    }

    void failedAndEmptyLists_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("toast");
        QTest::newRow("request fails") << 500 << QJsonObject{{"ret", -1}} << "加载失败";
        QTest::newRow("status below 0") << 200 << QJsonObject{{"ret", 0}, {"status", -2}, {"msg", "区服维护中"}}
                                        << "区服维护中";
        QTest::newRow("no nodes") << 200 << QJsonObject{{"ret", 0}, {"status", 0}, {"nodes", QJsonArray()}} << "";
    }
    void failedAndEmptyLists()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, toast);
        m_server.answer(NodeAssign, status, body);
        const qsizetype toastsBefore = WJToastView::history().size();
        KVServerNodeChooseWindowController* window = open();
        QVERIFY(ranked(window));
        QVERIFY(window->noneNodesShown());
        QVERIFY(window->refreshEnabled());
        QVERIFY(!window->accEnabled());
        const QStringList toasts = WJToastView::history().mid(toastsBefore);
        QCOMPARE(toasts, toast.isEmpty() ? QStringList() : QStringList{toast});
        window->accAction();
        QCOMPARE(m_callbacks, 0);
    }

    void storedChoiceAndHistory()
    {
        UdpEchoResponders nodes(QJsonArray{QJsonObject{{"bind", "127.0.0.2"}, {"delay_ms", 5}},
                                           QJsonObject{{"bind", "127.0.0.3"}, {"delay_ms", 200}}});
        QVERIFY(nodes.ok());
        m_server.setState("game_nodes", QJsonObject{{"103", QJsonArray{nodeJson("127.0.0.2", {nodes.port(0)}),
                                                                       nodeJson("127.0.0.3", {nodes.port(1)})}}});
        // From a list without a stored choice: no window, nothing chosen.
        QVERIFY(!open(true, false));
        QCOMPARE(m_callbacks, 1);
        QVERIFY(!m_chosenZone && !m_chosenNode);

        // Preselecting the second server opens it on its first second-level zone; the user picks the
        // slower node and accelerates: the callback gets the first-level zone and the node.
        GameZoneInfo preselected = testGame().zone_info.at(1);
        KVServerNodeChooseWindowController* window = open(false, true, preselected);
        QVERIFY(ranked(window));
        QCOMPARE(window->selectedServerIndex(), 1);
        QCOMPARE(ips(window->nodes()), (QStringList{"127.0.0.2", "127.0.0.3"}));
        window->clickNode(1);
        window->accAction();
        QCOMPARE(m_callbacks, 2);
        QCOMPARE(m_chosenZone->acct_id, 102);
        QCOMPARE(m_chosenZone->selectedZone().acct_id, 103);
        QCOMPARE(m_chosenNode->public_ip, "127.0.0.3");
        QVERIFY(waitUntil([this]() { return m_ctx->dbManager.nodeHistory(103).size() == 1; }));

        // The panel keeps the choice; then the stored zone and node answer without a window.
        QVERIFY(m_ctx->store.saveSync([this](QSqlDatabase& db) {
            return KVDBManager::cacheZone(77, *m_chosenZone, db) && KVDBManager::cacheNode(103, *m_chosenNode, db);
        }));
        QVERIFY(!open(true, false));
        QCOMPARE(m_callbacks, 3);
        QCOMPARE(m_chosenNode->public_ip, "127.0.0.3");

        // Forced: the window opens on the stored zone, asks with the newest history node and
        // offers the history.
        m_server.clear();
        m_server.setState("game_nodes", QJsonObject{{"103", QJsonArray{nodeJson("127.0.0.2", {nodes.port(0)})}}});
        window = open(false, true);
        QVERIFY(ranked(window));
        QCOMPARE(window->selectedServerIndex(), 1);
        QCOMPARE(m_server.requestsTo(NodeAssign).at(0)["query"]["node_ip"].toString(), "127.0.0.3");
        QVERIFY(window->historyButtonEnabled());
        window->loadHistory();
        QVERIFY(window->historyShown());
        QCOMPARE(window->historyNodes().size(), 1);
        window->clickHistory(0);
        QCOMPARE(m_callbacks, 4);
        QCOMPARE(m_chosenNode->public_ip, "127.0.0.3");
    }

    // From a list, a stored zone that no longer fits the game (gone, or its second-level zone gone)
    // answers no zone, with the node stored for that second-level zone.
    void storedZoneThatNoLongerFits_data()
    {
        QTest::addColumn<qint64>("zone");
        QTest::addColumn<qint64>("second");
        QTest::newRow("zone gone") << qint64(555) << qint64(556);
        QTest::newRow("second-level zone gone") << qint64(102) << qint64(105);
    }
    void storedZoneThatNoLongerFits()
    {
        QFETCH(qint64, zone);
        QFETCH(qint64, second);
        const GameZoneInfo stored = GameZoneInfo::fromJson(QJsonObject{
            {"acct_id", zone}, {"name", "旧服"}, {"second_zone", QJsonArray{QJsonObject{{"acct_id", second}}}}});
        QVERIFY(m_ctx->store.saveSync([&](QSqlDatabase& db) {
            return KVDBManager::cacheZone(77, stored, db) &&
                   KVDBManager::cacheNode(second, KVNodeInfoModel::fromJson(nodeJson("127.0.0.9", {})), db);
        }));
        QVERIFY(!open(true, false));
        QCOMPARE(m_callbacks, 1);
        QVERIFY(!m_chosenZone);
        QVERIFY(m_chosenNode);
        QCOMPARE(m_chosenNode->public_ip, "127.0.0.9");
    }

    void gameWithoutZonesOrWithAnotherZone()
    {
        // No zones: an empty server table, no request; a refresh ends its loading at once.
        KVServerNodeChooseWindowController::chooseZoneAndNode(
            *m_screens, KVGameInfo::fromJson(QJsonObject{{"game_id", 5}}), false, true, std::nullopt, std::nullopt,
            [](const std::optional<GameZoneInfo>&, const std::optional<KVNodeInfoModel>&) {});
        KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
        QVERIFY(window->serverCells().isEmpty());
        // "刷新" is usable and looks it; "加速" is not. The user clicks "刷新".
        QVERIFY(window->refreshEnabled() && !window->accEnabled());
        QCOMPARE(Animations::opacity(window->refreshBackView()), 1.0);
        QCOMPARE(Animations::opacity(window->accBackView()), 0.3);
        QSignalSpy refreshed(window->refreshButton(), &QPushButton::clicked);
        QTest::mouseClick(window->refreshButton(), Qt::LeftButton);
        QCOMPARE(refreshed.size(), 1);
        QVERIFY(!window->isLoading());
        QVERIFY(window->refreshEnabled() && !window->accEnabled());
        QTest::qWait(100);
        QVERIFY(m_server.requestsTo(NodeAssign).isEmpty());
        window->close();

        // A preselected zone the game does not have: the first server, unfolded.
        window = open(false, true, GameZoneInfo::fromJson(QJsonObject{{"acct_id", 999}}));
        QCOMPARE(window->selectedServerIndex(), 0);
        QVERIFY(window->serverCells().at(0)->secondRows().isEmpty()); // it has no second-level zones
        QCOMPARE(window->currentZoneId(), std::optional<qint64>(101));
        window->clickServer(1); // another server: the old one folds, the new one opens on its first child
        QCOMPARE(window->currentZoneId(), std::optional<qint64>(103));
        QCOMPARE(window->serverCells().at(1)->secondRows().size(), 2);
        window->clickSecondServer(1, 1);
        QCOMPARE(window->currentZoneId(), std::optional<qint64>(104));
        QVERIFY(waitUntil([this]() { return m_server.requestsTo(NodeAssign).size() == 3; }));
        QStringList zones;
        for (const QJsonValue& request : m_server.requestsTo(NodeAssign)) {
            zones.append(request["query"]["zone_id"].toString());
        }
        zones.sort();
        QCOMPARE(zones, (QStringList{"101", "103", "104"})); // one request per zone shown
    }

    void switchingTheRunningLineAsksFirst()
    {
        UdpEchoResponders nodes(QJsonArray{QJsonObject{{"bind", "127.0.0.2"}, {"delay_ms", 5}},
                                           QJsonObject{{"bind", "127.0.0.3"}, {"delay_ms", 150}}});
        QVERIFY(nodes.ok());
        m_server.setState("game_nodes", QJsonObject{{"101", QJsonArray{nodeJson("127.0.0.2", {nodes.port(0)}),
                                                                       nodeJson("127.0.0.3", {nodes.port(1)})}}});
        // Game 77 runs on 127.0.0.3 in its first zone.
        QWidget host;
        m_screens->gameTabView = &host;
        GameAccDetailView& panel = m_screens->detailPanel();
        const KVGameInfo game = testGame();
        panel.show(game, game.zone_info.first(), KVNodeInfoModel::fromJson(nodeJson("127.0.0.3", {nodes.port(1)})),
                   &host);
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::on);
        QVERIFY(m_screens->isAccelerating());
        QVERIFY(waitUntil([this]() { return m_ctx->dbManager.cachedNode(101).has_value(); }));

        KVServerNodeChooseWindowController* window = open();
        QVERIFY(window->isAccing());
        QVERIFY(ranked(window));
        QCOMPARE(ips(window->nodes()), (QStringList{"127.0.0.2", "127.0.0.3"}));
        QVERIFY(window->nodeCells().at(0)->accingBg()->isHidden());
        QVERIFY(!window->nodeCells().at(1)->accingBg()->isHidden()); // the running line is marked

        // Another line while it runs: asked first, in a modal alert.
        QString asked;
        const auto answer =
            answerNextModal<CVCustomerIconTitleAlertWindow>([&asked](CVCustomerIconTitleAlertWindow* alert) {
                asked = alert->contentText();
                alert->clickButton(0); // "取消"
            });
        window->accAction();
        QVERIFY(answer->found);
        QCOMPARE(asked, "正在加速中，切换线路将停止当前加速并重新加速，是否确认切换线路？");
        QTest::qWait(50);
        QCOMPARE(m_callbacks, 0);
        QVERIFY(KVServerNodeChooseWindowController::current());

        window->clickNode(1); // the running line itself: no question
        window->accAction();
        QCOMPARE(m_callbacks, 1);
        QCOMPARE(m_chosenNode->public_ip, "127.0.0.3");
        m_screens->gameTabView = nullptr;
    }

    void signedOutOpensTheSignIn()
    {
        m_ctx->userState.userInfo.reset();
        QVERIFY(!open(false, true));
        QCOMPARE(m_callbacks, 0);
        QVERIFY(waitUntil([]() { return LoginSession::isSet(); }));
    }
};

CORVANE_TEST_MAIN(TestKVServerNodeChooseWindowController)
#include "TestKVServerNodeChooseWindowController.moc"
