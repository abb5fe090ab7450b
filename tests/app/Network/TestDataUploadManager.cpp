// Usage reports against the test server: which outcomes send a report, the bodies, the shared
// group id and quality start, and the retry count of a failed post.
#include "AppServerTest.h"
#include "AppTestMain.h"

#include <QTest>

// Runs the context's report calls and checks the JSON posts that the test server recorded.
// Attempts of both kinds, game and application, go to one path, quality reports to a second and
// click events to a third. markTryStart opens an attempt and the first result after it closes it,
// so the order of these calls decides whether anything is sent. The attempt leaves its group id in
// the defaults, and the quality report that follows carries the same id.
class TestDataUploadManager : public AppServerTest {
    Q_OBJECT
private:
    // Waits for the wanted number of posts, then 300 ms more so that a surplus post is seen too,
    // and returns whatever arrived. The result of the wait is dropped on purpose: a post that
    // never came shows up in the caller's own comparison.
    QJsonArray sent(const QString& path, int atLeast, int waitMs = kTestWaitMs)
    {
        waitUntil([&]() { return m_server.requestsTo(path).size() >= atLeast; }, waitMs);
        QTest::qWait(300);
        return m_server.requestsTo(path);
    }

    // The id 321 and the name 星际 come back in gameAttemptBody as the zone's id and name.
    static KVGameInfo game() { return KVGameInfo::fromJson(QJsonObject{{"game_id", 321}, {"game_name_cn", "星际"}}); }

    void afterInit() override
    {
        // A fixed answer makes the networking_way field the same on every machine.
        m_ctx->reports.setNetworkingWay([]() { return QStringLiteral("有线"); });
    }

private slots:

    void onlyTheFirstOutcomeOfAnAttemptIsReported()
    {
        m_ctx->reports.reportGameAccTry(true, 0, "", std::nullopt, std::nullopt, game(), {});
        // Asking for one post while expecting none uses up the full 700 ms plus the 300 ms in
        // sent(), so about a second of silence is checked.
        QCOMPARE(sent("/api/client/submit_try_acct", 1, 700).size(), 0); // no attempt began
        m_ctx->reports.markTryStart();
        m_ctx->reports.reportGameAccTry(false, 12, "失败", std::nullopt, std::nullopt, game(), {});
        // No markTryStart comes between the two outcomes, so this success belongs to the attempt
        // that the failure has already closed.
        m_ctx->reports.reportGameAccTry(true, 0, "", std::nullopt, std::nullopt, game(), {});
        QVERIFY(waitUntil([this]() { return !m_server.requestsTo("/api/client/submit_try_acct").isEmpty(); }));
        // Asks for two so that the wait does not end with the first post; a late second one would
        // raise the count.
        QCOMPARE(sent("/api/client/submit_try_acct", 2, 700).size(), 1);
    }

    void gameAttemptBody()
    {
        GameZoneInfo zone = GameZoneInfo::fromJson(
            QJsonObject{{"name", "亚服"},
                        {"acct_id", 50},
                        {"second_zone", QJsonArray{QJsonObject{{"name", ""}, {"acct_id", 0}, {"second_zone_id", 2}}}}});
        zone.selectSecondIndex = 0; // a second-level zone without name and id: the game's fall in
        const KVNodeInfoModel node = KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "9.8.7.6"}});
        const QJsonObject cn2{{"server", QJsonObject{{"server_addr", "1.1.1.1"}, {"download_server_addr", "2.2.2.2"}}}};
        m_ctx->reports.markTryStart();
        m_ctx->reports.reportGameAccTry(true, 0, "ok", zone, node, game(), cn2);
        const QJsonObject body = sent("/api/client/submit_try_acct", 1).at(0)["json"].toObject();
        QCOMPARE(body["game"].toInt(), 321);
        // The outer zone has 亚服 and 50, the selected inner one an empty name and 0. Neither pair
        // arrives: an empty inner zone falls back to the game, not to the zone around it.
        QCOMPARE(body["game_zone"].toString(), "星际");
        QCOMPARE(body["game_zone_id"].toInt(), 321);
        // Must be a JSON number: toInt() reads a boolean as 0, so a body with true would fail
        // here.
        QCOMPARE(body["is_success"].toInt(), 1);
        QCOMPARE(body["networking_way"].toString(), "有线");
        // The whole object is compared, so an extra key fails as well. The two cn2 entries come
        // from the server object of the last argument, and ip from the node's public_ip.
        QCOMPARE(body["client_to_frontnode"].toObject(),
                 (QJsonObject{{"ip", "9.8.7.6"}, {"cn2_ip", "1.1.1.1"}, {"cn2_download_ip", "2.2.2.2"}}));
        QCOMPARE(body["error_detail"].toObject(), (QJsonObject{{"error_code", 0}, {"error_msg", "ok"}}));
        QCOMPARE(body["speed_mode"].toObject(), (QJsonObject{{"mode_code", 4}, {"mode_name", "kvproxy"}}));
        QCOMPARE(body["client_type"].toInt(), 60);
        QCOMPARE(body["client_version"].toString(), m_ctx->config.appVersion);
        QVERIFY(body["try_time"]["try_time_millisecond"].toDouble() >= 0);
        const QJsonObject device = body["device_info"].toObject();
        // Both fields hold the same device code; neither is a separate hardware value.
        QCOMPARE(device["mac"].toString(), device["sn"].toString());
        QCOMPARE(device["mac"].toString(), m_ctx->tool.deviceCode());
        QCOMPARE(device["cpu"].toString(), "Apple cpu");
        // The group id and the quality start are kept for the quality report.
        QCOMPARE(body["group_id"].toString(), m_ctx->defaults.value("kDataUploadGroupId").toString());
        // A missing key would read as 0, so this also proves that the start was stored.
        QVERIFY(m_ctx->defaults.value("kAccQualityStartTime").toLongLong() > 0);

        m_ctx->reports.reportGameAccQuality(false, 7, "断开", game(), zone, node);
        const QJsonObject quality = sent("/api/client/acct_quality", 1).at(0)["json"].toObject();
        QCOMPARE(quality["group_id"].toString(), body["group_id"].toString());
        // The 7 passed in does not become the code: an unsuccessful end gives 2 with the caller's
        // message as the name. In qualityBeforeAnyAttempt a successful end with an empty message
        // gives 1 and NORMAL.
        QCOMPARE(quality["close_way"].toObject(), (QJsonObject{{"code", 2}, {"name", "断开"}}));
        // Same node as in the attempt, but without the cn2 addresses, which this call is not
        // given.
        QCOMPARE(quality["client_to_frontnode"].toObject(), (QJsonObject{{"ip", "9.8.7.6"}}));
    }

    void qualityBeforeAnyAttempt()
    {
        const qint64 before = m_ctx->reports.now();
        m_ctx->reports.reportGameAccQuality(true, 0, "", game(), std::nullopt, std::nullopt);
        const QJsonObject body = sent("/api/client/acct_quality", 1).at(0)["json"].toObject();
        QCOMPARE(body["group_id"].toString(), QString());
        // With no stored start the duration counts from zero, so it is at least the whole current
        // time in milliseconds.
        QVERIFY(body["acct_time"]["acct_time_millisecond"].toDouble() >= double(before));
        QCOMPARE(body["close_way"].toObject(), (QJsonObject{{"code", 1}, {"name", "NORMAL"}}));
        // Without a zone the key is left out; the game's name does not step in as it does for an
        // empty inner zone.
        QVERIFY(!body.contains("game_zone"));
    }

    void applicationReports()
    {
        const AccNodeDetailModel node = AccNodeDetailModel::fromJson(
            QJsonObject{{"sip", "5.5.5.5"},
                        {"node_area_cn", "东京"},
                        {"isUserSelectedNode", false},
                        {"areaListModel", QJsonObject{{"zone_cn_name", "日本"}, {"is_recommend", true}}}});
        m_ctx->reports.markTryStart();
        m_ctx->reports.reportAppAccTry(false, node, -1, "获取用户密码失败", 655);
        const QJsonObject attempt = sent("/api/client/submit_try_acct", 1).at(0)["json"].toObject();
        // Application reports send the node address as plain text, where game reports send an
        // object.
        QCOMPARE(attempt["client_to_frontnode"].toString(), "5.5.5.5");
        // The attempt takes its zone from areaListModel (日本), while the quality report below uses
        // node_area_cn (东京).
        QCOMPARE(attempt["game_zone"].toString(), "日本");
        QCOMPARE(attempt["speed_way"].toObject(), (QJsonObject{{"way_name", "游戏加速"}, {"way_code", 0}}));
        QCOMPARE(attempt["speed_mode"]["mode_name"].toString(), "kv-proxy");
        QCOMPARE(attempt["try_time"]["end_time"].toDouble() - attempt["try_time"]["start_time"].toDouble(),
                 attempt["try_time"]["try_time_millisecond"].toDouble());

        // The attempt above failed, so the test stores a last successful node itself. The quality
        // call gets no node, and the 东京 and the recommend flag it sends are those of this record.
        m_ctx->defaults.setValue("kRecentAccSuccessNodeInfo", node.toJSON().toVariantMap());
        m_ctx->reports.reportAppAccQuality(3, "超时", std::nullopt);
        const QJsonObject quality = sent("/api/client/acct_quality", 1).at(0)["json"].toObject();
        // No game id is passed to the quality call; 655 is remembered from the attempt.
        QCOMPARE(quality["game"].toInt(), 655);
        QCOMPARE(quality["game_zone"].toString(), "东京");
        QCOMPARE(quality["game_zone_rec"].toInt(), 1);
        QCOMPARE(quality["device_info"]["cpu"].toString(), "A cpu");
        // The 3 passed in is not the close code, which is -1 here; only the text is taken over.
        QCOMPARE(quality["close_way"].toObject(), (QJsonObject{{"code", -1}, {"name", "超时"}}));
        QCOMPARE(quality["acct_app"].toObject(), (QJsonObject{{"code", 2}, {"name", "content"}}));
        QCOMPARE(quality["group_id"].toString(), attempt["group_id"].toString());
    }

    void eventCarriesItsExtras()
    {
        m_ctx->reports.reportActionEvent("gamedetails_start_click", {{"game_id", 9}, {"client_type", 61}});
        const QJsonObject body = sent("/api/client/submit_action_event", 1).at(0)["json"].toObject();
        QCOMPARE(body["click_name"].toString(), "gamedetails_start_click");
        QCOMPARE(body["game_id"].toInt(), 9);
        QCOMPARE(body["client_type"].toInt(), 61); // extras replace entries of the same key
        // Tells milliseconds from seconds: a present-day time in seconds is about 1.7e9 and would
        // fail.
        QVERIFY(body["click_time"].toDouble() > 1.6e12);
    }

    void failedPostIsTriedTwiceMore_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<int>("posts");
        QTest::newRow("http error") << 500 << QJsonValue(QJsonObject()) << 3;
        // HTTP 200 alone is not acceptance: a negative ret is retried just like a 500. Three posts
        // are the first one plus two retries.
        QTest::newRow("refused by ret") << 200 << QJsonValue(QJsonObject{{"ret", -2}}) << 3;
        QTest::newRow("accepted") << 200 << QJsonValue(QJsonObject{{"ret", 0}}) << 1;
    }

    void failedPostIsTriedTwiceMore()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, answer);
        QFETCH(int, posts);
        m_server.answer("/api/client/submit_action_event", status, answer);
        m_ctx->reports.reportActionEvent("ownergame_collect_click");
        QVERIFY(waitUntil([&]() { return m_server.requestsTo("/api/client/submit_action_event").size() >= posts; }));
        // Longer than the gap between two tries, so one more retry would land inside this wait and
        // raise the count.
        QTest::qWait(1500); // and no more after the last
        const QJsonArray all = m_server.requestsTo("/api/client/submit_action_event");
        QCOMPARE(all.size(), posts);
        for (int i = 1; i < all.size(); ++i) {
            QCOMPARE(all.at(i)["json"].toObject(), all.at(0)["json"].toObject()); // the same body again
            // The retries come after a pause, not at once. For the accepted row the loop body does
            // not run, as there is a single post.
            QVERIFY(all.at(i)["time"].toDouble() - all.at(i - 1)["time"].toDouble() >= 0.9);
        }
    }
};

CORVANE_TEST_GUILESS_MAIN(TestDataUploadManager)
#include "TestDataUploadManager.moc"
