// The application start pipeline against the test web API server and the helper stand-in: the
// documents it hands the helper for game id 655, read by the engine's own check, the node choice
// from the node service (recent node, blacklist), and its failure rows.
#include "AppTestMain.h"
#include "HelperServerTest.h"

#include "EngineDocumentReaders.h"
#include "Network/JsonValue.h"

#include <QSignalSpy>

// The slots drive the start from startAccClicked and then judge it at its ends: the calls m_helper
// recorded, the requests m_server received, the stored defaults and the controller's own status.
// The order inside a slot matters. Stored nodes, blacklist and prepared server answers go in
// before the click, and a check that something did not happen comes after a wait that proves the
// pipeline got past that point.
class TestAppAccController : public HelperServerTest {
    Q_OBJECT
private:
    // Waits for the first startConfig call and returns its arguments, the start document at index
    // 0 and the divert document at index 1. A wait that runs out gives an empty array;
    // QJsonArray::at then yields an undefined value, so callers that index directly see a failed
    // comparison and no crash.
    QJsonArray startCall()
    {
        QJsonArray calls;
        // The lambda assigns to the captured array, so the poll that succeeds also leaves its
        // result behind for the return.
        waitUntil([&] { return !(calls = m_helper.callsOf("startConfig")).isEmpty(); });
        return calls.isEmpty() ? QJsonArray() : calls.first().toObject().value("args").toArray();
    }

    // Does not wait, so call it after startCall, when the node request has already been made.
    QJsonObject nodeRequest()
    {
        const QJsonArray requests = m_server.requestsTo("/api/client/get_support_node");
        return requests.isEmpty() ? QJsonObject() : requests.first().toObject().value("query").toObject();
    }

private slots:
    void nodeServiceNodeStartsUnder655()
    {
        m_ctx->appAcc.startAccClicked();
        // The click itself sets the status and the game id, so both are compared without a wait;
        // everything after them needs the event loop.
        QCOMPARE(m_ctx->appAcc.uiStatus(), EAcceleratorUIStatus::getAccInfo);
        QCOMPARE(m_ctx->accelerator.accingGameId(), kAppAccGameId);
        const QJsonArray args = startCall();
        QCOMPARE(args.size(), 2);
        const QJsonObject start = args.at(0).toObject();
        const EngineReading reading = readWithEngine(start, args.at(1).toObject());
        QVERIFY(reading.startChecked && reading.startRead && reading.divertChecked);
        QCOMPARE(reading.identity.m_mainGameId, 655u);
        QCOMPARE(reading.identity.m_clientMode, 8u);
        // With a node from the service the server id is the application's game id. A node the user
        // chose brings its own zone id instead, as the next slot shows.
        QCOMPARE(reading.config().m_serverId, 655u);
        QCOMPARE(start.value("gameinfo").toObject().value("game_id").toInt(), 655);
        QCOMPARE(start.value("server").toObject(), (QJsonObject{{"address", "198.51.100.7"}, {"port", 9999}}));
        const QJsonObject client = start.value("client").toObject();
        QCOMPARE(client.value("serverid").toInt(), 655);
        QCOMPARE(client.value("select_zone_flag").toString(), QStringLiteral("cn-east"));
        // No "confuse" rule for applications: the profile goes as the service gave it.
        QCOMPARE(start.value("customProfile").toObject().value("kvproxy_game_config").toObject().value("confuse"),
                 QJsonValue("on"));
        QVERIFY(args.at(1).toObject().value("divert").toObject().contains("tuple"));
        const QJsonObject query = nodeRequest();
        QCOMPARE(query.value("game_id").toString(), QStringLiteral("655"));
        // Empty because no recent node is stored in this slot.
        QCOMPARE(query.value("node_ip").toString(), QString());
        QCOMPARE(query.value("acct_mode").toString(), QStringLiteral("kvproxy"));
        // A recorded startConfig call does not mean the acceleration is up; the status follows the
        // helper's reports, so it needs its own wait before the saved node is read.
        QVERIFY(waitUntil([this] { return m_ctx->appAcc.uiStatus() == EAcceleratorUIStatus::on; }));
        QVERIFY(m_ctx->accelerator.isAccelerating());
        QCOMPARE(m_ctx->appAcc.currentAppAccNode()->sip, QStringLiteral("198.51.100.7"));
        QCOMPARE(m_ctx->defaults.value("kRecentAccSuccessNodeInfo").toMap().value("sip").toString(),
                 QStringLiteral("198.51.100.7"));
        QVERIFY(!m_ctx->defaults.contains("kRecentAccAppNode")); // the node service chose it, not the person
    }

    void userChosenNodeSkipsTheNodeService()
    {
        // The node's own fields reach the start document: udping_port 7000 becomes the server port
        // and zone_id 31 the client's serverid.
        m_ctx->appAcc.setAccNode(AccNodeDetailModel::fromJson(QJsonObject{
            {"sip", "203.0.113.9"}, {"udping_port", 7000}, {"areaListModel", QJsonObject{{"zone_id", 31}}}}));
        m_ctx->appAcc.startAccClicked();
        const QJsonObject start = startCall().at(0).toObject();
        QCOMPARE(start.value("server").toObject(), (QJsonObject{{"address", "203.0.113.9"}, {"port", 7000}}));
        QCOMPARE(start.value("client").toObject().value("serverid").toInt(), 31);
        // Meaningful only here: the start document has arrived, so the node choice is over and a
        // request would have been recorded.
        QVERIFY(m_server.requestsTo("/api/client/get_support_node").isEmpty());
    }

    // The recentKept column counts only in rows with a recentIp; the checks combine the two, so
    // its true in the blacklist rows has no effect.
    void recentNodeAndBlacklist_data()
    {
        QTest::addColumn<QString>("recentIp");
        QTest::addColumn<QStringList>("blacklist");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("recentKept");
        QTest::addColumn<QStringList>("blacklistAfter");
        QTest::newRow("recent node comes back first")
            << "198.51.100.7" << QStringList{} << "198.51.100.7" << true << QStringList{};
        QTest::newRow("another recent node is forgotten")
            << "192.0.2.99" << QStringList{} << "198.51.100.7" << false << QStringList{};
        QTest::newRow("blacklisted node skipped")
            << QString() << QStringList{"198.51.100.7"} << "198.51.100.8" << true << QStringList{"198.51.100.7"};
        // With both offered nodes blacklisted nothing would be left to pick, so the list is
        // cleared and the choice starts again from the first, 198.51.100.7.
        QTest::newRow("all blacklisted: list emptied, first used")
            << QString() << QStringList{"198.51.100.7", "198.51.100.8"} << "198.51.100.7" << true << QStringList{};
    }
    void recentNodeAndBlacklist()
    {
        QFETCH(QString, recentIp);
        QFETCH(QStringList, blacklist);
        QFETCH(QString, chosen);
        QFETCH(bool, recentKept);
        QFETCH(QStringList, blacklistAfter);
        // Without a recent node the key stays absent, and the request must then carry an empty
        // node_ip and acct_area.
        if (!recentIp.isEmpty()) {
            m_ctx->defaults.setValue(
                "kRecentAccAppNode",
                QJsonObject{{"sip", recentIp}, {"areaListModel", QJsonObject{{"zone_en_name", "mo"}, {"zone_id", 2}}}}
                    .toVariantMap());
        }
        m_ctx->appAcc.blackNodeArr() = blacklist;
        m_ctx->appAcc.startAccClicked();
        const QJsonObject start = startCall().at(0).toObject();
        QCOMPARE(start.value("server").toObject().value("address").toString(), chosen);
        // The request names the recent node even when the answer leaves it out, as in the second
        // row.
        QCOMPARE(nodeRequest().value("node_ip").toString(), recentIp);
        QCOMPARE(nodeRequest().value("acct_area").toString(), recentIp.isEmpty() ? QString() : QStringLiteral("mo"));
        QCOMPARE(m_ctx->defaults.contains("kRecentAccAppNode"), recentKept && !recentIp.isEmpty());
        QCOMPARE(m_ctx->appAcc.blackNodeArr(), blacklistAfter);
        // A recent node that comes back counts as the user's own selection: true in the first row,
        // false in the other three.
        QCOMPARE(m_ctx->appAcc.accNode()->isUserSelectedNode, !recentIp.isEmpty() && recentKept);
    }

    void failingSteps_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("node request failed")
            << "/api/client/get_support_node" << 500 << QJsonObject{} << "获取线路失败";
        QTest::newRow("no nodes") << "/api/client/get_support_node" << 200
                                  << QJsonObject{{"ret", 0}, {"data", QJsonObject{{"nodes", QJsonArray{}}}}}
                                  << "获取线路失败";
        QTest::newRow("detail request failed")
            << "/api/common_bll/v1/655/mac_acct_detail" << 500 << QJsonObject{} << "获取加速详情失败";
        // HTTP 200 and ret 0 are not enough here; the status in the body, 3, refuses the rules.
        QTest::newRow("split-flow rules refused") << "/api/common_bll/acct/v1/mac_split_flow" << 200
                                                  << QJsonObject{{"ret", 0}, {"status", 3}} << "获取分流规则失败";
    }
    void failingSteps()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, message);
        m_server.answer(path, status, body);
        m_ctx->appAcc.startAccClicked();
        // The click has already moved the status away from off, so this wait cannot be satisfied
        // by the idle state before the start.
        QVERIFY(waitUntil([this] { return m_ctx->appAcc.uiStatus() == EAcceleratorUIStatus::off; }));
        // The application screen shows the step's text as it is (the game panel puts "加速失败，" before it).
        QCOMPARE(m_ctx->appAcc.accError(), message);
        const QJsonObject detail = firstAttemptErrorDetail();
        QCOMPARE(Json::intValue(detail.value("error_code")), -1);
        QCOMPARE(detail.value("error_msg").toString(), message);
        QVERIFY(m_helper.callsOf("startConfig").isEmpty());
    }

    void gameStartUnderWayRefusesTheStart()
    {
        // The long delay holds the game's start pending, so the application's click falls in the
        // middle of it.
        m_ctx->gameAcc.setStartDelayMs(60000);
        m_ctx->gameAcc.setGame(KVGameInfo::fromJson(QJsonObject{{"game_id", 42}}),
                               GameZoneInfo::fromJson(QJsonObject{{"acct_id", 1}}),
                               KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "127.0.0.20"}}));
        m_ctx->gameAcc.beginAcc();
        QSignalSpy toasts(&m_ctx->appAcc, &AppAccController::toastRequested);
        m_ctx->appAcc.startAccClicked();
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().at(0).toString(), QStringLiteral("已有其他应用正在加速启动过程中，暂不能加速所选应用"));
        // The refused click must leave the running start's game id alone, not replace it with 655.
        QCOMPARE(m_ctx->accelerator.accingGameId(), 42);
    }

    void signedOutAsksForTheLogin()
    {
        // An empty userInfo is the signed-out state. The click then only emits loginRequested, and
        // the status never leaves off.
        m_ctx->userState.userInfo.reset();
        QSignalSpy logins(&m_ctx->appAcc, &AppAccController::loginRequested);
        m_ctx->appAcc.startAccClicked();
        QCOMPARE(logins.size(), 1);
        QCOMPARE(m_ctx->appAcc.uiStatus(), EAcceleratorUIStatus::off);
    }
};

// The moc include below has to follow the class: the Q_OBJECT class lives in a .cpp file, and
// QTest finds its slots through the meta-object code generated there.
CORVANE_TEST_GUILESS_MAIN(TestAppAccController)
#include "TestAppAccController.moc"
