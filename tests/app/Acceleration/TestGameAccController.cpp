// The game start pipeline against the test web API server and the helper stand-in: the two
// documents it hands the helper, read by the engine's own document checks and readers; each row of
// its failure table; and the panel's side of the outcome (error line, reports, saved zone and node).
#include "AppTestMain.h"
#include "HelperServerTest.h"

#include "EngineDocumentReaders.h"
#include "Network/JsonValue.h"
#include "UdpProbeResponder.h"

#include <QJsonDocument>
#include <QSignalSpy>

namespace {

// Returned by value, so the temporary string outlives the c_str() passed to QVERIFY2, which prints
// the whole document when a check fails.
std::string textOf(const QJsonValue& value)
{
    return Json::compactText(value).toStdString();
}

// The extra info entry is tied to a zone by acct_id: 7 matches the second zone of zone7(), and its
// split_flow_flag "zone-7" is what the start document must carry as game_area.
KVGameInfo game42()
{
    return KVGameInfo::fromJson(
        QJsonObject{{"game_id", 42},
                    {"game_name_cn", "测试游戏"},
                    {"zone_extra_info",
                     QJsonArray{QJsonObject{{"acct_id", 7}, {"split_flow_flag", "zone-7"}, {"acct_flag", ""}}}}});
}

// A zone with a nested one: outer id 1, second zone id 7. The second zone is not selected here;
// the caller sets selectSecondIndex.
GameZoneInfo zone7()
{
    GameZoneInfo zone = GameZoneInfo::fromJson(QJsonObject{
        {"acct_id", 1}, {"name", "亚服"}, {"second_zone", QJsonArray{QJsonObject{{"acct_id", 7}, {"name", "东京"}}}}});
    zone.second_zone[0].zoneFlag = "tokyo"; // the game model's flag: never in the zone's JSON
    return zone;
}

// A zone without second zones, so its own acct_id and flag are the ones that reach the start
// document.
GameZoneInfo flaggedZone(qint64 acctId, const QString& flag)
{
    GameZoneInfo zone = GameZoneInfo::fromJson(QJsonObject{{"acct_id", acctId}});
    zone.zoneFlag = flag;
    return zone;
}

KVNodeInfoModel nodeA()
{
    return KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "127.0.0.20"},
                                                 {"ping_ports", QJsonArray{9}},
                                                 {"support_protocol", "udp"},
                                                 {"node_source", "own"},
                                                 {"host_name", "a"}});
}

} // namespace

// Each slot begins from the selection made in afterHelperInit, or replaces it with another setGame
// call before the start. Most then call beginAcc and follow the outcome through the helper's
// recorded calls, the server's recorded requests, the panel's status and error line, and the
// stored defaults. The probe slot skips the pipeline and feeds status messages straight to the
// accelerator, and the last slot only calls a static function.
class TestGameAccController : public HelperServerTest {
    Q_OBJECT
private:
    void afterHelperInit() override
    {
        // No answer from the probe port: the node probe reports losses only.
        GameZoneInfo zone = zone7();
        // Index 0 picks the second zone with id 7 and flag "tokyo", which is why the documents
        // show serverid 7 and not the outer zone's 1.
        zone.selectSecondIndex = 0;
        m_ctx->gameAcc.setGame(game42(), zone, nodeA());
    }

    // Waits for the first startConfig call and returns its two documents, start before divert. If
    // none arrives the array is empty, which the size checks report.
    QJsonArray startCall()
    {
        QJsonArray calls;
        waitUntil([&] { return !(calls = m_helper.callsOf("startConfig")).isEmpty(); });
        return calls.isEmpty() ? QJsonArray() : calls.first().toObject().value("args").toArray();
    }

private slots:
    void documentsAsTheEngineReadsThem()
    {
        // The client config loads asynchronously. Waiting for it first keeps the documents from
        // depending on whether it arrived before the start.
        m_ctx->serverState.loadClientConfig();
        QVERIFY(waitUntil([this] { return m_ctx->serverState.currentConfig().has_value(); }));
        QSignalSpy statuses(&m_ctx->gameAcc, &GameAccController::uiStatusChanged);
        m_ctx->gameAcc.beginAcc();
        // Set inside beginAcc, before any answer from the server, so no wait is needed.
        QCOMPARE(m_ctx->gameAcc.uiStatus(), EAcceleratorUIStatus::getAccInfo);
        const QJsonArray args = startCall();
        QCOMPARE(args.size(), 2);
        const QJsonObject start = args.at(0).toObject();
        const QJsonObject divert = args.at(1).toObject();

        // The engine's own checks and readers of both documents.
        const EngineReading reading = readWithEngine(start, divert);
        // The flags come first because the identity and config fields mean something only once the
        // engine has accepted and read the document. On failure the message is the document's
        // text.
        QVERIFY2(reading.startChecked && reading.startRead, textOf(start).c_str());
        QVERIFY2(reading.divertChecked, textOf(divert).c_str());
        const kvproxy::ClientConfigure& config = reading.config();
        QCOMPARE(reading.identity.m_mainGameId, 42u);
        QCOMPARE(reading.identity.m_clientMode, 8u);
        QCOMPARE(config.m_username, std::string("alice"));
        QCOMPARE(config.m_password, std::string("relay-pass-1"));
        QCOMPARE(config.m_serverId, 7u);
        QCOMPARE(config.m_clientType, 60u);
        // The event id is not a fixed value, so only its range is checked, both ends included.
        QVERIFY(config.m_eventId >= 1 && config.m_eventId <= 1000);
        QCOMPARE(config.m_confuse, 7u); // the profile's text "confuse" became 7
        // Values the engine does not read, as the service expects them.
        const QJsonObject client = start.value("client").toObject();
        QCOMPARE(client.value("select_zone_flag").toString(), QStringLiteral("tokyo"));
        QCOMPARE(client.value("product_line").toObject().value("type").toString(), QStringLiteral("corvane-mac"));
        // The port is not the node's probe port: nodeA lists 9 in ping_ports, while the helper is
        // told 9999.
        QCOMPARE(start.value("server").toObject(), (QJsonObject{{"address", "127.0.0.20"}, {"port", 9999}}));
        // Found through the zone's id: second zone 7 matches the game's extra info entry with
        // acct_id 7, whose split_flow_flag is "zone-7".
        QCOMPARE(
            start.value("customProfile").toObject().value("kvproxy_config").toObject().value("game_area").toString(),
            QStringLiteral("zone-7"));
        QCOMPARE(start.value("SNI").toArray(), (QJsonArray{"a.example", "b.example"}));

        // The divert document carries the service's rules, decrypted, and the disabled CN2 section.
        QCOMPARE(divert.value("divert").toObject().value("tuple").toArray().size(), 1);
        const QJsonObject cn2 = divert.value("cn2").toObject().value("server").toObject();
        // The default of -1 makes a missing key fail; with the usual default of 0 an absent
        // section would look like a disabled one.
        QCOMPARE(cn2.value("cn2Check").toInt(-1), 0);
        QCOMPARE(cn2.value("cn2DnCheck").toInt(-1), 0);
        QCOMPARE(cn2.value("password").toString(), QStringLiteral("804917"));

        // The stand-in reports CONNECTING then CONNECTED: the panel follows, saves zone and node.
        QVERIFY(waitUntil([this] { return m_ctx->gameAcc.uiStatus() == EAcceleratorUIStatus::on; }));
        QVERIFY(m_ctx->accelerator.isAccelerating());
        QVERIFY(m_ctx->gameAcc.accError().isEmpty());
        // The saved zone is the outer one with its second_zone list, so the selected id 7 is found
        // one level down. It is stored as a variant map and has to survive the way back through
        // JSON.
        QCOMPARE(GameZoneInfo::fromJson(
                     QJsonObject::fromVariantMap(m_ctx->defaults.value("kAccGameRecentAccZoneInfo").toMap()))
                     .second_zone.first()
                     .acct_id,
                 7);
        QCOMPARE(m_ctx->defaults.value("kAccGameRecentAccNodeInfo").toMap().value("public_ip").toString(),
                 QStringLiteral("127.0.0.20"));
        // The cached zone and the attempt report may arrive after the status has turned on, so
        // each has its own wait.
        QVERIFY(waitUntil([this] { return m_ctx->dbManager.cachedZone(42).has_value(); }));
        // Exactly one report per attempt; a second one already recorded would keep this from
        // holding.
        QVERIFY(waitUntil([this] { return m_server.requestsTo("/api/client/submit_try_acct").size() == 1; }));
        const QJsonObject success =
            m_server.requestsTo("/api/client/submit_try_acct").first().toObject().value("json").toObject();
        QCOMPARE(Json::intValue(success.value("is_success")), 1);

        // Stopping leads back to off and sends the quality report, which the successful start
        // alone is not expected to have sent twice.
        m_ctx->accelerator.stopAcc();
        QVERIFY(waitUntil([this] { return m_ctx->gameAcc.uiStatus() == EAcceleratorUIStatus::off; }));
        QVERIFY(m_ctx->gameAcc.accError().isEmpty()); // a stop is no failure
        QVERIFY(waitUntil([this] { return m_server.requestsTo("/api/client/acct_quality").size() == 1; }));
    }

    // With no extra info there is no entry to match zone 3, so game_area falls back to "cn-east",
    // while the zone still supplies serverid 3 and the flag "eu".
    void gameWithoutZoneExtraUsesTheDetailsArea()
    {
        KVGameInfo game = game42();
        game.zone_extra_info.clear();
        m_ctx->gameAcc.setGame(game, flaggedZone(3, "eu"), nodeA());
        m_ctx->gameAcc.beginAcc();
        const QJsonObject start = startCall().at(0).toObject();
        QCOMPARE(
            start.value("customProfile").toObject().value("kvproxy_config").toObject().value("game_area").toString(),
            QStringLiteral("cn-east"));
        QCOMPARE(start.value("client").toObject().value("serverid").toInt(), 3);
        QCOMPARE(start.value("client").toObject().value("select_zone_flag").toString(), QStringLiteral("eu"));
    }

    // Rules that arrive but cannot be decoded do not stop the start, unlike a refused or failed
    // rules request, which ends it in failingSteps.
    void undecodableRulesStartWithAnEmptyDivert()
    {
        m_server.setState("split_flow_rules", QJsonObject{{"raw", "not json at all"}});
        m_ctx->gameAcc.beginAcc();
        const QJsonObject divert = startCall().at(1).toObject();
        // Compared with an empty object, not just tested for emptiness: a missing "divert" key
        // would be undefined and fail.
        QCOMPARE(divert.value("divert"), QJsonValue(QJsonObject()));
    }

    // Each failing step: the error line, one failed attempt report with code -1 and the same
    // text, and no start call.
    void failingSteps_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("message");
        const QString validate = "/api/common_bll/acct/v1/validate_last_acct";
        // The HTTP request succeeds; the step fails on the two flags together, a limited area and
        // a user who is not certificated.
        QTest::newRow("real-name verification needed")
            << "/api/common_bll/v1/real_name_info" << 200
            << QJsonObject{{"ret", 0}, {"in_ip_limit_area", true}, {"certificated", false}}
            << "请先实名认证后再使用加速功能";
        QTest::newRow("detail request failed")
            << "/api/common_bll/v1/42/mac_acct_detail" << 500 << QJsonObject{} << "获取加速详情失败";
        // The validation codes fall into ranges, and the rows sit on their edges: 1 is the offline
        // game, 2 and 3 blame the zone, 4 to 7 the node, and 8 and 9 give the general text. Moving
        // a range means moving its edge rows.
        QTest::newRow("game offline") << validate << 200 << QJsonObject{{"ret", 0}, {"status_code", 1}} << "游戏已下线";
        QTest::newRow("zone") << validate << 200 << QJsonObject{{"ret", 0}, {"status_code", 2}}
                              << "区服异常，请切换区服后重试";
        QTest::newRow("zone, last code") << validate << 200 << QJsonObject{{"ret", 0}, {"status_code", 3}}
                                         << "区服异常，请切换区服后重试";
        QTest::newRow("node, first code")
            << validate << 200 << QJsonObject{{"ret", 0}, {"status_code", 4}} << "节点异常，请切换节点后重试";
        QTest::newRow("node") << validate << 200 << QJsonObject{{"ret", 0}, {"status_code", 5}}
                              << "节点异常，请切换节点后重试";
        QTest::newRow("node, last code") << validate << 200 << QJsonObject{{"ret", 0}, {"status_code", 7}}
                                         << "节点异常，请切换节点后重试";
        QTest::newRow("other, first code")
            << validate << 200 << QJsonObject{{"ret", 0}, {"status_code", 8}} << "加速异常，请稍后重试或联系客服";
        QTest::newRow("other") << validate << 200 << QJsonObject{{"ret", 0}, {"status_code", 9}}
                               << "加速异常，请稍后重试或联系客服";
        // Two ways to the same text: a body whose status refuses the rules, and below it a plain
        // HTTP failure.
        QTest::newRow("split-flow rules refused") << "/api/common_bll/acct/v1/mac_split_flow" << 200
                                                  << QJsonObject{{"ret", 0}, {"status", 1}} << "获取分流规则失败";
        QTest::newRow("split-flow request failed")
            << "/api/common_bll/acct/v1/mac_split_flow" << 502 << QJsonObject{} << "获取分流规则失败";
        QTest::newRow("proxy password") << "/api/common_bll/v1/members/1001/pwd" << 500 << QJsonObject{}
                                        << "获取用户密码失败";
    }
    void failingSteps()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, message);
        // The replacement answer has to be in place before beginAcc, since the pipeline asks for
        // it on its way.
        m_server.answer(path, status, body);
        QSignalSpy realNameAlerts(&m_ctx->gameAcc, &GameAccController::realNameAlertRequested);
        m_ctx->gameAcc.beginAcc();
        QVERIFY(waitUntil([this] { return m_ctx->gameAcc.uiStatus() == EAcceleratorUIStatus::off; }));
        // The prefix belongs to the panel only; the attempt report below carries the bare message.
        QCOMPARE(m_ctx->gameAcc.accError(), QStringLiteral("加速失败，") + message);
        // Only the real-name row raises the alert, and it is recognised by the start of its
        // message; rewording that text means changing this test too.
        QCOMPARE(realNameAlerts.size(), message.startsWith(QStringLiteral("请先实名")) ? 1 : 0);
        const QJsonObject detail = firstAttemptErrorDetail();
        QCOMPARE(Json::intValue(detail.value("error_code")), -1);
        QCOMPARE(detail.value("error_msg").toString(), message);
        // The status is off by now, so the pipeline has ended and no later step can still reach
        // the helper.
        QVERIFY(m_helper.callsOf("startConfig").isEmpty());
    }

    // The same two endpoints can stop a start when they answer with a refusal, as in failingSteps.
    // Here they fail with HTTP 500, and that alone must not block the user.
    void failedRequestsThatLetTheStartGoOn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("real-name request") << "/api/common_bll/v1/real_name_info";
        QTest::newRow("validation request") << "/api/common_bll/acct/v1/validate_last_acct";
    }
    void failedRequestsThatLetTheStartGoOn()
    {
        QFETCH(QString, path);
        m_server.answer(path, 500, QJsonObject{});
        m_ctx->gameAcc.beginAcc();
        // Two arguments mean that both documents were built and handed over despite the failed
        // request.
        QCOMPARE(startCall().size(), 2);
    }

    void helperFailureShowsItsMessageAndCode()
    {
        m_helper.set("on_start", QJsonArray{QJsonArray{0, QJsonObject{{"status", 3}}},
                                            QJsonArray{0.3, QJsonObject{{"status", 2},
                                                                        {"eventName", "DISCONNECTED"},
                                                                        {"code", 2009},
                                                                        {"message", "connect to server failed"}}}});
        m_ctx->gameAcc.beginAcc();
        // Waits on the error line, which is empty until the failure arrives and so cannot match
        // too early.
        QVERIFY(waitUntil([this] { return !m_ctx->gameAcc.accError().isEmpty(); }));
        // The line is the prefix, the helper's message and the code label with 2009, joined with
        // nothing between message and label.
        QCOMPARE(m_ctx->gameAcc.accError(), QStringLiteral("加速失败，connect to server failed错误码：2009"));
        QCOMPARE(m_ctx->gameAcc.uiStatus(), EAcceleratorUIStatus::off);
        QVERIFY(waitUntil([this] { return !m_server.requestsTo("/api/client/acct_quality").isEmpty(); }));
        const QJsonObject detail = firstAttemptErrorDetail();
        // A failure reported by the helper keeps its own code in the attempt report; the -1 of
        // failingSteps stands for steps that fail before the helper is called.
        QCOMPARE(Json::intValue(detail.value("error_code")), 2009);
        QCOMPARE(detail.value("error_msg").toString(), QStringLiteral("connect to server failed"));
    }

    // While the panel's game is accelerated, the node's probe port is probed and the delay row
    // shows the node's delay, the loss and the game delay of the zone's area; the row empties when
    // the acceleration ends.
    void nodeProbeFollowsTheAcceleration()
    {
        UdpProbeResponder node(10);
        m_ctx->gameAcc.setGame(game42(), flaggedZone(3, "eu"),
                               KVNodeInfoModel::fromJson(
                                   QJsonObject{{"public_ip", "127.0.0.1"}, {"ping_ports", QJsonArray{node.port()}}}));
        QSignalSpy delays(&m_ctx->gameAcc, &GameAccController::delayChanged);
        // No start is run here: the game id is set by hand to the panel's game, 42, before
        // CONNECTED is fed in, because the panel follows only its own game.
        m_ctx->accelerator.setAccingGameId(42);
        m_ctx->accelerator.handleStatusMessage({{"status", 1}, {"eventName", "CONNECTED"}});
        QVERIFY(waitUntil([&delays] { return !delays.isEmpty(); }));
        const auto nodeDelay = delays.first().at(0).value<std::optional<double>>();
        // The optional is tested before it is read. Only a lower bound is checked, since the
        // measured delay includes more than the responder's own 10.
        QVERIFY(nodeDelay && *nodeDelay >= 10);
        QCOMPARE(delays.first().at(1).value<std::optional<double>>(), std::optional<double>(0.0));
        QCOMPARE(delays.first().at(2).value<std::optional<qint64>>(), std::optional<qint64>(9));
        // This zone has no second zone, so the id is at the top level of the saved map.
        QCOMPARE(m_ctx->defaults.value("kAccGameRecentAccZoneInfo").toMap().value("acct_id").toInt(), 3);

        // Cleared so that the count below covers the IDLE message alone. The signal is emitted
        // while that message is handled, hence no wait.
        delays.clear();
        m_ctx->accelerator.handleStatusMessage({{"status", 2}, {"eventName", "IDLE"}});
        QCOMPARE(delays.size(), 1);
        // An empty optional is not the same as 0: it means there is no value to show, whereas the
        // loss of 0.0 above was a measured one.
        QCOMPARE(delays.first().at(0).value<std::optional<double>>(), std::optional<double>());
        QCOMPARE(delays.first().at(2).value<std::optional<qint64>>(), std::optional<qint64>());
        QCOMPARE(m_ctx->gameAcc.uiStatus(), EAcceleratorUIStatus::off);
    }

    void probeAnswerGivesTheZonesGameDelay_data()
    {
        QTest::addColumn<QString>("zoneFlag");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<qint64>("gameDelay");
        const QByteArray answer = R"({"data":"1","delay":[{"area":"default","delay":5},{"area":"tokyo","delay":31}]})";
        QTest::newRow("zone's entry") << "tokyo" << answer << qint64(31);
        // The answer does hold an entry for "default" with delay 5, yet the result is 0: this flag
        // is not looked up like the others.
        QTest::newRow("zone default") << "default" << answer << qint64(0);
        // A flag without an entry gives 0 and does not fall back to the default entry's 5.
        QTest::newRow("no entry for the zone") << "seoul" << answer << qint64(0);
        QTest::newRow("no JSON") << "tokyo" << QByteArray("pong") << qint64(0);
    }
    void probeAnswerGivesTheZonesGameDelay()
    {
        QFETCH(QString, zoneFlag);
        QFETCH(QByteArray, payload);
        QFETCH(qint64, gameDelay);
        // Called without a controller or a running probe, so the rows test the reading of the
        // payload alone.
        QCOMPARE(GameAccController::gameDelayFor(zoneFlag, payload), gameDelay);
    }
};

CORVANE_TEST_GUILESS_MAIN(TestGameAccController)
#include "TestGameAccController.moc"
