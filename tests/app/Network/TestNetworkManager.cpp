// The web API client against the test server: the status table with its messages and sign-in
// notifications, the common headers, parameter encodings, the redacted log line, and the helper
// log upload.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Storage/KVMacLogManager.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// Sends requests through the context's network client to a local test server and checks both ends:
// the ApiResponse handed to the completion, and the request as the server recorded it. The client
// works asynchronously, so the tests either go through call(), which waits for the completion, or
// watch a signal. Sign-in state is set before a request, because it decides the credential header.
// The log upload has no direct call here: a notification posted to the center starts it, and a
// signal of the client reports the end.
Q_DECLARE_METATYPE(QJsonValue)

class TestNetworkManager : public AppServerTest {
    Q_OBJECT
private:
    // Makes the asynchronous client look synchronous by waiting until the completion has filled
    // the optional. A completion that never comes gives the code -999, which no row of the status
    // table uses. Tests that only care about what was sent ignore the result and read the server's
    // record.
    ApiResponse call(HttpMethod method, const QString& path, const QVariantMap& parameters = {},
                     const HeaderMap& headers = {}, bool json = false)
    {
        std::optional<ApiResponse> got;
        const auto completion = [&got](const ApiResponse& response) { got = response; };
        const QString url = m_ctx->config.apiUrl(path);
        if (json) {
            m_ctx->network.requestJSON(method, url, parameters, headers, completion);
        } else {
            m_ctx->network.request(method, url, parameters, headers, completion);
        }
        if (!waitUntil([&got]() { return got.has_value(); })) {
            return ApiResponse::failed(-999, QStringLiteral("no completion"));
        }
        return *got;
    }

private slots:

    // On success the body column is also the expected result. Rows with a mode do not use status
    // and body, since the server then misbehaves instead of answering.
    void statusTable_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("notification");
        QTest::addColumn<QString>("notificationObject");

        // One empty text stands for a plain answer in the mode column, for no message in msg and
        // for no notification.
        const QString none;
        QTest::newRow("ret 0") << none << 200 << QJsonValue(QJsonObject{{"ret", 0}, {"x", 1}}) << true << qint64(0)
                               << none << none << none;
        // A missing ret counts as success, and so does a body that is not an object at all, as in
        // the next row.
        QTest::newRow("no ret") << none << 200 << QJsonValue(QJsonObject{{"x", 1}}) << true << qint64(0) << none << none
                                << none;
        QTest::newRow("bare number") << none << 200 << QJsonValue(5) << true << qint64(0) << none << none << none;
        QTest::newRow("ret negative") << none << 200 << QJsonValue(QJsonObject{{"ret", -3}, {"msg", "余额不足"}})
                                      << false << qint64(-3) << "余额不足" << none << none;
        // The message stays empty; the general 网络错误 is not put in its place when the server gives
        // a negative ret without msg.
        QTest::newRow("ret negative without msg")
            << none << 200 << QJsonValue(QJsonObject{{"ret", -1}}) << false << qint64(-1) << "" << none << none;
        QTest::newRow("400") << none << 400 << QJsonValue(QJsonObject()) << false << qint64(400) << "请求参数错误"
                             << none << none;
        QTest::newRow("401 force") << none << 401 << QJsonValue(QJsonObject{{"reason", "force"}}) << false
                                   << qint64(401) << "认证失败"
                                   << "KNotificationForceLogout" << none;
        // The server's error_msg travels as the notification's object, while the response keeps
        // the fixed 认证失败.
        QTest::newRow("401 other") << none << 401 << QJsonValue(QJsonObject{{"reason", "other"}, {"error_msg", "T"}})
                                   << false << qint64(401) << "认证失败"
                                   << "KNotificationLoginStatuOverTime"
                                   << "T";
        // A 401 whose reason cannot be read is treated like any reason other than force: the
        // overtime notification, here with an empty object.
        QTest::newRow("401 empty body") << none << 401 << QJsonValue("") << false << qint64(401) << "认证失败"
                                        << "KNotificationLoginStatuOverTime"
                                        << "";
        QTest::newRow("401 not json") << none << 401 << QJsonValue("<html>") << false << qint64(401) << "认证失败"
                                      << "KNotificationLoginStatuOverTime"
                                      << "";
        QTest::newRow("402") << none << 402 << QJsonValue(QJsonObject()) << false << qint64(402) << "网络错误" << none
                             << none;
        QTest::newRow("403") << none << 403 << QJsonValue(QJsonObject()) << false << qint64(403) << "资源不可用" << none
                             << none;
        QTest::newRow("404") << none << 404 << QJsonValue(QJsonObject()) << false << qint64(404) << "资源不存在" << none
                             << none;
        // The HTTP status wins over the body: ret 0 does not turn a 500 into a success.
        QTest::newRow("500") << none << 500 << QJsonValue(QJsonObject{{"ret", 0}}) << false << qint64(500) << "网络错误"
                             << none << none;
        // Code 200 can therefore belong to a failure, so a caller has to look at success and not
        // at the code.
        QTest::newRow("200 not json") << "not_json" << 0 << QJsonValue() << false << qint64(200) << "网络错误" << none
                                      << none;
        // A dropped connection and a timeout both give -1, the same code as the row with ret -1;
        // only the message tells them apart.
        QTest::newRow("no answer") << "no_answer" << 0 << QJsonValue() << false << qint64(-1) << "网络错误" << none
                                   << none;
        QTest::newRow("slow answer") << "slow" << 0 << QJsonValue() << false << qint64(-1) << "网络错误" << none
                                     << none;
    }

    void statusTable()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(bool, success);
        QFETCH(qint64, code);
        QFETCH(QString, msg);
        QFETCH(QString, notification);
        QFETCH(QString, notificationObject);

        const QString path = QStringLiteral("/api/common_bll/v1/probe");
        if (mode.isEmpty()) {
            // The last argument limits this answer to a single request, which is enough because
            // the rows with a status expect no second one.
            m_server.answer(path, status, body, 1);
        } else {
            m_server.mode(path, mode, -1, 3.0); // every attempt: the client may retry a dropped GET
        }
        // With 1 s against 3 s the slow row ends by the client's timeout, well before the server
        // would answer.
        m_ctx->network.setRequestTimeout(1000); // the slow answer comes after 3 s
        // Attached before the request, so that no notification can slip past it.
        QSignalSpy posted(&m_ctx->center, &NotificationCenter::posted);
        QList<QString> seenAtCompletion;
        std::optional<ApiResponse> got;
        // Copies the names the spy holds at the moment the completion runs, which is what later
        // proves the order of notification and completion.
        m_ctx->network.request(HttpMethod::Get, m_ctx->config.apiUrl(path), {}, {}, [&](const ApiResponse& response) {
            for (const auto& args : posted) {
                seenAtCompletion.append(args.at(0).toString());
            }
            got = response;
        });
        QVERIFY(waitUntil([&got]() { return got.has_value(); }));
        QCOMPARE(got->success, success);
        if (success) {
            QVERIFY(!got->error);
            QCOMPARE(got->result, body);
        } else {
            QVERIFY(got->error);
            QCOMPARE(got->error->code, code);
            QCOMPARE(got->error->msg, msg);
            // Every failure hands over an empty object. The server's body is not passed on, even
            // when it had content, as with ret -3 or a 401 with a reason.
            QCOMPARE(got->result, QJsonValue(QJsonObject()));
        }
        if (notification.isEmpty()) {
            // Ordinary failures such as 403 or 500 must not post anything.
            QCOMPARE(posted.count(), 0);
        } else {
            QCOMPARE(posted.count(), 1);
            QCOMPARE(posted.at(0).at(0).toString(), notification);
            // The object is compared for this notification only; for a forced logout just the name
            // counts.
            if (notification == Notification::LoginStatuOverTime) {
                QCOMPARE(posted.at(0).at(1).toString(), notificationObject);
            }
            // Posted before the completion ran.
            QCOMPARE(seenAtCompletion, QList<QString>{notification});
        }
    }

    void headersFollowTheSignedInUser_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("callerCredential");
        QTest::addColumn<QString>("expected"); // empty: no header at all
        QTest::newRow("signed out") << false << ""
                                    << ""
                                    << "";
        QTest::newRow("signed out, caller's own credential kept") << false << ""
                                                                  << "page-cred"
                                                                  << "page-cred";
        // signInLocally stores stored-cred for this row too, yet it must not be sent: the uid
        // decides whether somebody is signed in.
        QTest::newRow("record without uid counts as signed out") << true << ""
                                                                 << ""
                                                                 << "";
        QTest::newRow("signed in") << true << "1001"
                                   << ""
                                   << "stored-cred";
        // The stored credential has priority, so a page cannot send a different one while a user
        // is signed in.
        QTest::newRow("signed in replaces the caller's") << true << "1001"
                                                         << "page-cred"
                                                         << "stored-cred";
    }

    void headersFollowTheSignedInUser()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, uid);
        QFETCH(QString, callerCredential);
        QFETCH(QString, expected);
        if (signedIn) {
            signInLocally(uid, QStringLiteral("stored-cred"));
        }
        HeaderMap headers;
        // Inserted only when the row has a value, so that an absent header is tested and not an
        // empty one.
        if (!callerCredential.isEmpty()) {
            headers.insert(QStringLiteral("Login-Credential"), callerCredential);
        }
        // The caller's User-Agent must lose in every row, signed in or not.
        headers.insert(QStringLiteral("User-Agent"), QStringLiteral("caller"));
        call(HttpMethod::Get, QStringLiteral("/api/common_bll/v1/action/logout"), {}, headers);
        const QJsonArray seen = m_server.requestsTo(QStringLiteral("/api/common_bll/v1/action/logout"));
        QCOMPARE(seen.size(), 1);
        const QJsonObject sent = seen.at(0).toObject().value("headers").toObject();
        QCOMPARE(sent.value("User-Agent").toString(), m_ctx->tool.userAgent());
        QCOMPARE(sent.value("User-Agent").toString().split('/').size(), 7);
        // Presence is checked separately because the comparison below reads a missing header as an
        // empty text and could not tell the two apart.
        QCOMPARE(sent.contains("Login-Credential"), !expected.isEmpty());
        QCOMPARE(sent.value("Login-Credential").toString(), expected);
    }

    void parametersGoToQueryFormOrJson()
    {
        // The query and the form carry text only, so 0 arrives as "0" and true as "1", while JSON
        // keeps the number and the boolean. The value "a b&c" arrives in one piece only if the
        // space and the ampersand are escaped.
        const QVariantMap parameters{{"client_type", "MAC"}, {"n", 0}, {"flag", true}, {"text", "a b&c"}};
        call(HttpMethod::Get, QStringLiteral("/api/q"), parameters);
        call(HttpMethod::Post, QStringLiteral("/api/f"), parameters);
        call(HttpMethod::Post, QStringLiteral("/api/j"), parameters, {}, true);
        const QJsonObject get = m_server.requestsTo("/api/q").at(0).toObject();
        QCOMPARE(get.value("query").toObject(),
                 (QJsonObject{{"client_type", "MAC"}, {"n", "0"}, {"flag", "1"}, {"text", "a b&c"}}));
        const QJsonObject form = m_server.requestsTo("/api/f").at(0).toObject();
        QCOMPARE(form.value("form").toObject(),
                 (QJsonObject{{"client_type", "MAC"}, {"n", "0"}, {"flag", "1"}, {"text", "a b&c"}}));
        const QJsonObject json = m_server.requestsTo("/api/j").at(0).toObject();
        QCOMPARE(json.value("json").toObject(),
                 (QJsonObject{{"client_type", "MAC"}, {"n", 0}, {"flag", true}, {"text", "a b&c"}}));
    }

    void logLinesCarryNoSecret()
    {
        m_ctx->macLog.setRecordingLog(true);
        signInLocally(QStringLiteral("1001"), QStringLiteral("stored-cred-123"));
        // Places secrets at the top level of the answer and inside a nested object, since both
        // depths must be masked. The credential stored at sign-in and the request parameters are
        // the other sources.
        m_server.answer("/api/secret", 200,
                        QJsonObject{{"ret", 0},
                                    {"member", QJsonObject{{"login_credential", "answer-cred-456"}, {"uid", "1001"}}},
                                    {"token", "tok-789"}},
                        1);
        call(HttpMethod::Post, QStringLiteral("/api/secret"),
             {{"password", "hunter2"}, {"login_credential", "param-cred"}, {"member_name", "alice"}});
        // The second call fails, so that the error form of the log line is covered as well as the
        // response form.
        m_server.answer("/api/secret", 500, QJsonObject(), 1);
        call(HttpMethod::Get, QStringLiteral("/api/secret"), {{"crypto_pwd", "abcdef"}, {"keep", "visible"}});

        const auto rows = m_ctx->macLog.fetchLogs(KVMacLogType::normal);
        QVERIFY(rows);
        // One row for each call, in the order they were made or not; signing in adds none.
        QCOMPARE(rows->size(), 2);
        QByteArray all;
        for (const KVMacLogModel& row : *rows) {
            // Rows are stored encrypted. Searching them without decrypting would never find a
            // secret and the checks below would pass without proving anything.
            const QByteArray clear = opensslDecryptLogLine(m_ctx->config, row.logContent);
            QVERIFY2(clear.startsWith("[") && clear.contains("]-[normal]:url: "), clear.constData());
            all += clear + '\n';
        }
        QVERIFY(all.contains("/api/secret"));
        // Ordinary parameters must survive; otherwise dropping all of them would satisfy the
        // search for secrets too.
        QVERIFY(all.contains("alice"));
        QVERIFY(all.contains("visible"));
        QVERIFY(all.contains(" response: "));
        QVERIFY(all.contains(" error: 网络错误"));
        for (const char* secret :
             {"stored-cred-123", "answer-cred-456", "tok-789", "hunter2", "param-cred", "abcdef"}) {
            // The second argument names the leaked text in the failure message.
            QVERIFY2(!all.contains(secret), secret);
        }
    }

    void helperLogUploadWaitsForTheAnswer_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        // An upload does not need a signed-in user; it then goes out without a credential and
        // under an unknown_ file name.
        QTest::newRow("signed out, accepted") << false << 200 << true;
        QTest::newRow("signed in, accepted") << true << 200 << true;
        QTest::newRow("refused") << true << 500 << false;
    }

    void helperLogUploadWaitsForTheAnswer()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(bool, success);
        const QString path = QStringLiteral("/api/common_bll/v1/external/60/log/action/upload");
        m_server.answer(path, status, QJsonObject{{"ret", 0}}, 1);
        if (signedIn) {
            signInLocally(QStringLiteral("1001"), QStringLiteral("stored-cred"));
        }
        QSignalSpy finished(&m_ctx->network, &NetworkManager::helperLogUploadFinished);
        // Posting this notification is the only trigger; the signal spy above has to exist before
        // it.
        m_ctx->center.post(Notification::UploadVPNLog, QStringLiteral("[t]:line one\n[t]:line two"));
        QCOMPARE(finished.count(), 0); // nothing is told before the server answered
        QVERIFY(finished.wait(kTestWaitMs));
        QCOMPARE(finished.at(0).at(0).toBool(), success);
        const QJsonObject sent = m_server.requestsTo(path).at(0).toObject();
        const QJsonObject file = sent.value("files").toArray().at(0).toObject();
        QCOMPARE(file.value("name").toString(), "file");
        QCOMPARE(file.value("content_type").toString(), "text/plain");
        QCOMPARE(file.value("content").toString(), "[t]:line one\n[t]:line two");
        // The prefix is the member's name and not the uid 1001 that the test passes in.
        QVERIFY(file.value("filename").toString().startsWith(signedIn ? "alice_" : "unknown_"));
        QCOMPARE(sent.value("headers").toObject().value("Login-Credential").toString(),
                 signedIn ? QStringLiteral("stored-cred") : QString());
        QCOMPARE(sent.value("headers").toObject().value("User-Agent").toString(), m_ctx->tool.userAgent());
    }

    void helperLogUploadSendsAnEmptyText()
    {
        QSignalSpy finished(&m_ctx->network, &NetworkManager::helperLogUploadFinished);
        // A plain conversion would turn the number into "42". The empty content expected below
        // means that a payload of another type is discarded, while the upload still takes place
        // and finishes.
        m_ctx->center.post(Notification::UploadVPNLog, QVariant(42)); // not a text: empty upload
        QVERIFY(finished.wait(kTestWaitMs));
        const QJsonObject sent =
            m_server.requestsTo("/api/common_bll/v1/external/60/log/action/upload").at(0).toObject();
        QCOMPARE(sent.value("files").toArray().at(0).toObject().value("content").toString(), QString());
    }
};

CORVANE_TEST_GUILESS_MAIN(TestNetworkManager)
#include "TestNetworkManager.moc"
