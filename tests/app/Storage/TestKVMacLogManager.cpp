// The app log: recording rules, line encryption checked with the openssl command, the log time
// text, and uploads per kind against the test server.
#include "Acceleration/KVTools.h"
#include "AppServerTest.h"
#include "AppTestMain.h"

#include <QRegularExpression>
#include <QTest>

// Stores lines in the app log, reads the encrypted rows back and uploads them one kind at a time
// to the local test server, whose recorded requests are then compared with what was stored. The
// base class clears the server and builds a new environment and context before each test function,
// so rows and requests start from nothing. A successful upload removes the rows of its kind and a
// failed one leaves them, so a test that needs their content must fetch it before uploading.
class TestKVMacLogManager : public AppServerTest {
    Q_OBJECT
private:
    // A fetch that yields no list counts as 0 rows, so a result of 0 does not tell an empty log
    // from a failed read.
    int rows(KVMacLogType type) { return m_ctx->macLog.fetchLogs(type).value_or(QList<KVMacLogModel>()).size(); }

    // Turns the callback of uploadStoredLogs into a return value by running the event loop until
    // it is called. A false return from uploadStoredLogs means nothing was sent, so there is no
    // callback to wait for.
    std::pair<bool, QString> upload(KVMacLogType type)
    {
        std::optional<std::pair<bool, QString>> got;
        if (!m_ctx->macLog.uploadStoredLogs(type, [&got](bool ok, const QString& m) { got = std::make_pair(ok, m); })) {
            return {false, QStringLiteral("nothing stored")};
        }
        // The result of the wait is not needed: on time-out `got` stays empty and the "no answer"
        // pair below is returned, which matches no message the tests expect.
        waitUntil([&got]() { return got.has_value(); });
        return got.value_or(std::make_pair(false, QStringLiteral("no answer")));
    }

    static const QString Path;

private slots:

    void recordingDecidesNormalLinesOnly()
    {
        // Recording has not been switched on in this new context, so the normal line leaves no row
        // while the vpn line is stored regardless.
        m_ctx->macLog.addLog(KVMacLogType::normal, "dropped");
        m_ctx->macLog.addLog(KVMacLogType::vpn, "kept");
        QCOMPARE(rows(KVMacLogType::normal), 0);
        QCOMPARE(rows(KVMacLogType::vpn), 1);
        m_ctx->macLog.setRecordingLog(true);
        m_ctx->macLog.addLog(KVMacLogType::normal, "now kept");
        QCOMPARE(rows(KVMacLogType::normal), 1);
    }

    void linesDecryptWithOpenssl()
    {
        // The same text is logged twice on purpose, to compare the two ciphertexts further down.
        m_ctx->macLog.addLog(KVMacLogType::vpn, "连接成功 node 1.2.3.4");
        m_ctx->macLog.addLog(KVMacLogType::vpn, "连接成功 node 1.2.3.4");
        const QList<KVMacLogModel> stored = *m_ctx->macLog.fetchLogs(KVMacLogType::vpn);
        QCOMPARE(stored.size(), 2);
        const KVMacLogModel& row = stored.at(0);
        QCOMPARE(row.logType, "vpn");
        QVERIFY(QRegularExpression("^[0-9a-f]+$").match(row.logContent).hasMatch());
        // The helper returns an empty array when openssl fails, so a wrong key or broken padding
        // shows up as a mismatch in the next comparison.
        const QByteArray clear = opensslDecryptLogLine(m_ctx->config, row.logContent);
        QCOMPARE(QString::fromUtf8(clear), "[" + row.logTime + "]-[vpn]:连接成功 node 1.2.3.4");
        // The time is part of the encrypted text, so the rows can only be compared when the clock
        // did not move on to another second between the two calls.
        if (stored.at(1).logTime == row.logTime) { // same second: the very same row
            QCOMPARE(stored.at(1).logContent, row.logContent);
        }
    }

    void cipherFailureStillWritesTheRow()
    {
        // The old context goes first and the key is changed before makeContext, which passes the
        // config to the new context. Five bytes cannot serve as an AES-128 key, which needs 16, so
        // encryption fails and the row holds a fixed text instead of hex.
        m_ctx.reset();
        m_env->config.logKey = "short";
        m_ctx = m_env->makeContext();
        m_ctx->macLog.addLog(KVMacLogType::vpn, "x");
        QCOMPARE(m_ctx->macLog.fetchLogs(KVMacLogType::vpn)->at(0).logContent, "加密失败");
    }

    void logTimeText_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("afternoon on a 12-hour clock")
            << QDateTime(QDate(2024, 3, 5), QTime(13, 5, 9)) << "2024-03-05 01:05:09";
        // The hour runs from 01 to 12 with no AM or PM mark, so 00:00:00 reads 12:00:00, just as
        // noon would.
        QTest::newRow("midnight") << QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0)) << "2024-03-05 12:00:00";
        // 30 December 2024 is a Monday in the week that holds 1 January 2025, so the year reads
        // 2025 while month and day stay 12-30.
        QTest::newRow("week-based year") << QDateTime(QDate(2024, 12, 30), QTime(11, 0, 0)) << "2025-12-30 11:00:00";
    }

    void logTimeText()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(KVTools::logTimeText(time), text);
    }

    void uploadEachKindOnItsOwn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("logType");
        // The kind travels as an int, which QtTest can store without the enum being registered as
        // a meta type. The second column is the name the server gets, which differs from the
        // kind's own.
        QTest::newRow("vpn") << int(KVMacLogType::vpn) << "basic";
        QTest::newRow("normal") << int(KVMacLogType::normal) << "application";
    }

    void uploadEachKindOnItsOwn()
    {
        QFETCH(int, kind);
        QFETCH(QString, logType);
        const auto type = static_cast<KVMacLogType>(kind);
        const auto other = type == KVMacLogType::vpn ? KVMacLogType::normal : KVMacLogType::vpn;
        // Without this the normal lines would be dropped, and both data rows store a normal line,
        // either as the kind sent or as the other one.
        m_ctx->macLog.setRecordingLog(true);
        m_ctx->macLog.addLog(type, "one");
        m_ctx->macLog.addLog(type, "two");
        m_ctx->macLog.addLog(other, "other");
        // Read before the upload, because success deletes these rows.
        const QList<KVMacLogModel> before = *m_ctx->macLog.fetchLogs(type);
        QCOMPARE(upload(type), std::make_pair(true, QString("上传成功")));
        QCOMPARE(rows(type), 0);
        QCOMPARE(rows(other), 1);
        const QJsonObject sent = m_server.requestsTo(Path).at(0).toObject();
        QCOMPARE(sent["fields"]["log_type"].toString(), logType);
        const QJsonObject file = sent["files"].toArray().at(0).toObject();
        // The file holds the stored ciphertext as it is, in the order of the rows, joined by one
        // newline with none at the end.
        QCOMPARE(file["content"].toString(), before.at(0).logContent + "\n" + before.at(1).logContent);
        QCOMPARE(file["content_type"].toString(), "text/plain");
        // Nobody signed in: empty name and uid, and no credential header.
        QVERIFY(file["filename"].toString().startsWith("__"));
        QVERIFY(file["filename"].toString().endsWith("_" + logTypeText(type) + ".log"));
        QVERIFY(!sent["headers"].toObject().contains("Login-Credential"));
        QCOMPARE(sent["headers"]["User-Agent"].toString(), m_ctx->tool.userAgent());
    }

    void failedUploadKeepsTheRows_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::newRow("500") << "" << 500;
        QTest::newRow("not json") << "not_json" << 0;
        QTest::newRow("no answer") << "no_answer" << 0;
        QTest::newRow("silent") << "slow" << 0; // never answers within the test
    }

    void failedUploadKeepsTheRows()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        if (mode.isEmpty()) {
            // An empty mode selects a plain answer with the given status; the other data rows
            // leave the status at 0, unused. The body is well-formed JSON here, so it is the 500
            // that fails the upload.
            m_server.answer(Path, status, QJsonObject{{"ret", 0}});
        } else {
            m_server.mode(Path, mode, -1, 3600);
        }
        // The upload's own time-out, short here: a silent service fails the upload as any other failure.
        m_ctx->macLog.setUploadTimeout(300);
        m_ctx->macLog.addLog(KVMacLogType::vpn, "line");
        // The expected text is the upload's own message, not the helper's "no answer", so this
        // also proves that the callback came, even from the silent server.
        QCOMPARE(upload(KVMacLogType::vpn), std::make_pair(false, QString("上传失败")));
        QCOMPARE(rows(KVMacLogType::vpn), 1);
    }

    void signedInUploadNamesTheUser()
    {
        signInLocally();
        m_ctx->macLog.addLog(KVMacLogType::vpn, "line");
        QVERIFY(upload(KVMacLogType::vpn).first);
        const QJsonObject sent = m_server.requestsTo(Path).at(0).toObject();
        // Name and uid each end with an underscore, which is why the upload without a user begins
        // with "__".
        QVERIFY(sent["files"].toArray().at(0)["filename"].toString().startsWith("alice_1001_"));
        QCOMPARE(sent["headers"]["Login-Credential"].toString(), "cred-alice");
    }

    void nothingStoredSendsNothing()
    {
        QVERIFY(!m_ctx->macLog.uploadStoredLogs(KVMacLogType::normal));
        // Runs the event loop for a while, so that a request sent by mistake would have time to
        // reach the server before the count.
        QTest::qWait(200);
        QCOMPARE(m_server.requestsTo(Path).size(), 0);
    }
};

const QString TestKVMacLogManager::Path = QStringLiteral("/api/common_bll/v1/external/all_log/action/upload");

CORVANE_TEST_GUILESS_MAIN(TestKVMacLogManager)
#include "TestKVMacLogManager.moc"
