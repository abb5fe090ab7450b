// The helper log database: inserts, the start-up check and the upload of the newest 1000 lines.
#include "Acceleration/KVFilePathTool.h"
#include "AppTestMain.h"
#include "Network/NotificationCenter.h"
#include "Storage/KVVPNLogManager.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Runs the helper log database in its two modes over one group folder: a manager made with true
// empties the table and writes rows, one made with false reads what is there. The group settings
// carry the error flags and the stop reason that decide what the reader posts, and a spy on the
// notification centre records the posts and their order. Each test function gets a new folder and
// settings file, while the notification centre is shared, so a spy sees only what is posted after
// it was made.
class TestKVVPNLogManager : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<KVFilePathTool> m_paths;
    std::unique_ptr<QSettings> m_group;
    NotificationCenter m_center;

    // The first argument of each post is the notification's name; the tests read the second one,
    // its text, directly from the spy.
    QStringList postedNames(const QSignalSpy& spy)
    {
        QStringList names;
        for (const auto& args : spy) {
            names.append(args.at(0).toString());
        }
        return names;
    }

private slots:
    void init()
    {
        static int n = 0;
        // The counter gives each test function its own folder (group1, group2 and so on) inside
        // the one temporary directory, so rows and flags from an earlier function are not found
        // again.
        m_paths = std::make_unique<KVFilePathTool>(m_dir.path() + QStringLiteral("/group%1").arg(++n));
        m_group = std::make_unique<QSettings>(m_paths->appGroupPath() + "/group.ini", QSettings::IniFormat);
    }

    void addLogWritesTextAndMemoryRows()
    {
        KVVPNLogManager record(*m_paths, *m_group, m_center, true);
        // An empty text adds no row, not even a memory row. The three calls therefore give 0 + 2 +
        // 1 = 3 rows.
        record.addLog("");
        record.addLog("engine started");
        record.addWithoutMemeroyLog("no memory");
        QSqlQuery q(record.dataBaseQueue());
        QVERIFY(q.exec("SELECT time, content FROM t_log ORDER BY id"));
        QStringList contents, times;
        while (q.next()) {
            times.append(q.value(0).toString());
            contents.append(q.value(1).toString());
        }
        QCOMPARE(contents.size(), 3);
        QCOMPARE(contents.at(0), "engine started");
        QVERIFY(contents.at(1).startsWith("内存使用>>") && contents.at(1).endsWith("M"));
        // The text row and its memory row carry the same time.
        QCOMPARE(times.at(0), times.at(1));
        QCOMPARE(contents.at(2), "no memory");
        // Every record-mode start begins empty; a reader leaves the table alone.
        KVVPNLogManager reader(*m_paths, *m_group, m_center, false);
        QVERIFY(q.exec("SELECT COUNT(*) FROM t_log") && q.next());
        QCOMPARE(q.value(0).toInt(), 3);
        q.finish(); // an open read would hold SQLite's lock against the next start's delete
        // The third manager clears the table through the shared database file, which the query on
        // the first manager's connection then sees as 0 rows.
        KVVPNLogManager again(*m_paths, *m_group, m_center, true);
        QVERIFY(q.exec("SELECT COUNT(*) FROM t_log") && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }

    void checkWithoutErrorOnlyCallsTheCompletion()
    {
        KVVPNLogManager reader(*m_paths, *m_group, m_center, false);
        QSignalSpy posted(&m_center, &NotificationCenter::posted);
        int called = 0;
        // The completion must have run by the time the call returns, since no event loop runs
        // before the count is checked.
        reader.checkUploadLogCheck(false, [&called]() { ++called; });
        QCOMPARE(called, 1);
        QCOMPARE(posted.count(), 0);
        // With an error and the check flag set: nothing at all, not even the completion.
        m_group->setValue("kVPNDidHasSomeError", true);
        // The same error flag with false as the first argument starts the upload, as the next test
        // shows.
        reader.checkUploadLogCheck(true, [&called]() { ++called; });
        QCOMPARE(called, 1);
        QCOMPARE(posted.count(), 0);
    }

    void uploadPostsTheNewest1000OldestFirst()
    {
        KVVPNLogManager record(*m_paths, *m_group, m_center, true);
        // Rows written in one transaction here: 1500 separate commits would only make the test slow.
        record.dataBaseQueue().transaction();
        QSqlQuery insert(record.dataBaseQueue());
        for (int i = 1; i <= 1500; ++i) {
            insert.prepare("INSERT INTO t_log (time, content) VALUES (?,?)");
            // Many rows share the same second, so the time cannot order them; the number in the
            // text shows which rows were chosen and in what order.
            insert.addBindValue(KVVPNLogManager::currentTime());
            insert.addBindValue(QStringLiteral("line %1").arg(i));
            QVERIFY(insert.exec());
        }
        insert.finish();
        QVERIFY(record.dataBaseQueue().commit());
        m_group->setValue("kVPNDidHasSomeError", true);
        m_group->setValue("kVPNStopForError", true);
        // Made with false so that the 1500 rows survive; a manager made with true would delete
        // them.
        KVVPNLogManager reader(*m_paths, *m_group, m_center, false);
        QSignalSpy posted(&m_center, &NotificationCenter::posted);
        bool completed = false;
        // The completion notes whether exactly one post had been made when it ran: with none yet,
        // or with the upload already posted, `completed` stays false.
        reader.checkUploadLogCheck(false, [&completed, &posted]() { completed = posted.count() == 1; });
        QVERIFY(completed); // after the stop notification, before the upload
        QCOMPARE(postedNames(posted), (QStringList{Notification::VPNStopMobClick, Notification::UploadVPNLog}));
        // No kVpnStopReason was set, so the stop notification carries the fallback text.
        QCOMPARE(posted.at(0).at(1).toString(), "未知原因");
        const QStringList lines = posted.at(1).at(1).toString().split('\n');
        QCOMPARE(lines.size(), 1000);
        // Of 1500 rows the newest 1000 are 501 to 1500, and they are sent in ascending order, each
        // as "[time]:content".
        QVERIFY(lines.first().endsWith("]:line 501"));
        QVERIFY(lines.first().startsWith("["));
        QVERIFY(lines.last().endsWith("]:line 1500"));
        // Both flags read false after the upload, so the same error is not reported again by a
        // later check. The stop reason has to be gone as a key, not just empty.
        QVERIFY(!m_group->value("kVPNDidHasSomeError").toBool());
        QVERIFY(!m_group->value("kVPNStopForError").toBool());
        QVERIFY(!m_group->contains("kVpnStopReason"));
    }

    void uploadWithoutRowsPostsNothing()
    {
        // Only the reason is set, not kVPNStopForError, so no stop notification is due; the reason
        // is removed all the same.
        m_group->setValue("kVpnStopReason", "用户断开");
        KVVPNLogManager reader(*m_paths, *m_group, m_center, false);
        QSignalSpy posted(&m_center, &NotificationCenter::posted);
        int called = 0;
        // Called directly, without the check for an error flag, so it is the empty table that
        // keeps the upload from being posted.
        reader.uploadLogFileComplete([&called]() { ++called; });
        QCOMPARE(called, 1);
        QCOMPARE(posted.count(), 0); // no error stop, no rows
        QVERIFY(!m_group->contains("kVpnStopReason"));
    }
};

CORVANE_TEST_GUILESS_MAIN(TestKVVPNLogManager)
#include "TestKVVPNLogManager.moc"
