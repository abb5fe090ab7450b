// The update check: the version comparison table, the link rule, and what a forced or ordinary
// update does against the test server.
#include "AppTestEnv.h"
#include "AppTestMain.h"
#include "Network/SoftwareUpdater.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Records what the update check asks of the updater.
struct RecordingUpdater : SoftwareUpdater {
    // Borrowed, not owned: the list has to outlive the updater that appends to it.
    QStringList* calls;
    bool downloads;
    RecordingUpdater(QStringList* c, bool d) : calls(c), downloads(d) {}
    void setAutomaticCheckInterval(int s) override { calls->append("interval " + QString::number(s)); }
    void setAutomaticallyChecksForUpdates(bool on) override { calls->append(on ? "auto on" : "auto off"); }
    void clearFeedUrlFromUserDefaults() override { calls->append("clear feed"); }
    bool automaticallyDownloadsUpdates() const override { return downloads; }
    void checkForUpdatesInBackground() override { calls->append("background"); }
    void checkForUpdates() override { calls->append("interactive"); }
    void startUpdater() override { calls->append("start"); }
};

} // namespace

// The comparison and link tests call free functions directly, one table row at a time. check()
// instead builds a new environment and context for each row, and only the test server is shared
// between rows.
class TestVersionControlManager : public QObject {
    Q_OBJECT
private:
    TestApiServer m_server;

private slots:
    void initTestCase() { QVERIFY(m_server.ok()); }
    // Runs before every data row too, so the first request that check() reads back belongs to its
    // own row and not to an earlier one.
    void init() { m_server.clear(); }

    void comparison_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("newer");
        // As numbers 10 is above 4, while as text "10" would sort before "4".
        QTest::newRow("numbers, not texts") << "2.3.10"
                                            << "2.3.4" << true;
        QTest::newRow("older") << "2.2.9"
                               << "2.3.4" << false;
        QTest::newRow("equal") << "2.3.4"
                               << "2.3.4" << false;
        QTest::newRow("two parts, higher") << "2.4"
                                           << "2.3.4" << true;
        QTest::newRow("two parts, lower") << "2.3"
                                          << "2.3.4" << false;
        // A missing part reads as 0, so 2.3 equals 2.3.0, and equal is not newer.
        QTest::newRow("two parts, same as installed") << "2.3"
                                                      << "2.3.0" << false;
        // Reads as 2.0.0, which is below 2.3.4. A yes here would offer the update again at each
        // check.
        QTest::newRow("one part, no update loop") << "2"
                                                  << "2.3.4" << false;
        QTest::newRow("more parts, zero") << "2.3.4.0"
                                          << "2.3.4" << false;
        QTest::newRow("more parts, higher") << "2.3.4.1"
                                            << "2.3.4" << true;
        // The sign leaves the first part at 2, so the third part decides: 5 is above 4.
        QTest::newRow("signs") << "+2.3.5"
                               << "2.3.4" << true;
        // Reads as 2.0.9 against 2.0.4, so the last part decides.
        QTest::newRow("not a number counts as 0") << "2.x.9"
                                                  << "2.0.4" << true;
        QTest::newRow("empty") << ""
                               << "2.3.4" << false;
        QTest::newRow("garbage") << "abc"
                                 << "0.0.1" << false;
    }

    void comparison()
    {
        QFETCH(QString, server);
        QFETCH(QString, installed);
        QFETCH(bool, newer);
        QCOMPARE(VersionCompare::isNewer(server, installed), newer);
    }

    void updateLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.org/Corvane.deb" << true;
        QTest::newRow("http") << "http://example.org/Corvane.deb" << true;
        // The scheme alone is not enough: the third slash leaves the host empty.
        QTest::newRow("http without a host") << "http:///Corvane.deb" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("relative") << "/download" << false;
        QTest::newRow("empty") << "" << false;
    }

    void updateLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        QCOMPARE(isOpenableUpdateLink(link), opens);
    }

    void check_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<bool>("userInitiated");
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("window");
        QTest::addColumn<QStringList>("calls");
        // The base answer. The rows below copy it and change one key each, so a different outcome
        // can only come from that key.
        const QJsonObject newer{{"ret", 0}, {"id", 7}, {"app_version", "9.9.9"}, {"constraint", false}};
        const QStringList setup{"interval 10800", "auto on", "clear feed"};
        // The last call tells the three ordinary rows apart: a user's request gives "interactive",
        // otherwise the updater's download setting picks "background" or "start".
        QTest::newRow("ordinary, at start")
            << QJsonValue(newer) << false << false << true << false << (setup + QStringList{"start"});
        QTest::newRow("ordinary, downloads")
            << QJsonValue(newer) << false << true << true << false << (setup + QStringList{"background"});
        QTest::newRow("ordinary, asked by user")
            << QJsonValue(newer) << true << false << true << false << (setup + QStringList{"interactive"});
        QJsonObject forced = newer;
        forced.insert("constraint", true);
        // A forced update counts as found and asks for the window, but leaves the updater's record
        // empty.
        QTest::newRow("forced") << QJsonValue(forced) << false << false << true << true << QStringList();
        QJsonObject noId = newer;
        noId.insert("id", 0);
        // Not found although 9.9.9 is higher: an id of 0 outweighs the version.
        QTest::newRow("id 0") << QJsonValue(noId) << false << false << false << false << QStringList();
        QJsonObject same = newer;
        // Equal to the version the client reports in its query, so nothing is newer even with a
        // valid id.
        same.insert("app_version", "1.0.0");
        QTest::newRow("same version") << QJsonValue(same) << false << false << false << false << QStringList();
        // The answer carries no version fields, and the callback must still run, with false.
        QTest::newRow("refused") << QJsonValue(QJsonObject{{"ret", -1}}) << false << false << false << false
                                 << QStringList();
    }

    void check()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(bool, userInitiated);
        QFETCH(bool, downloads);
        QFETCH(bool, found);
        QFETCH(bool, window);
        QFETCH(QStringList, calls);
        m_server.answer("/api/common_bll/v2/app_version/new", 200, answer, 1);
        AppTestEnv env(m_server);
        // Declared before the context so that it is destroyed after it: the updater made by the
        // factory keeps a pointer to this list.
        QStringList made;
        auto ctx = env.makeContext([&made, downloads]() -> std::unique_ptr<SoftwareUpdater> {
            return std::make_unique<RecordingUpdater>(&made, downloads);
        });
        // Connected before the check starts, since a spy misses signals sent earlier.
        QSignalSpy windows(&ctx->versions, &VersionControlManager::updateWindowRequested);
        // Empty until the callback runs, which keeps "no result yet" apart from a result of false.
        std::optional<bool> result;
        ctx->versions.checkAppVersion(userInitiated, [&result](bool value) { result = value; });
        QVERIFY(waitUntil([&result]() { return result.has_value(); }));
        // Leaves time for a late signal or updater call. Without it, the rows that expect no
        // window or no calls could pass too early.
        QTest::qWait(50);
        QCOMPARE(*result, found);
        QCOMPARE(windows.count(), window ? 1 : 0);
        // Compares order as well as content, so the three setup calls must come before the one
        // that starts the check.
        QCOMPARE(made, calls);
        // Only rows that reach the updater have a feed address to compare. Its version_id is the
        // id from the answer, 7, and a missing address becomes an empty string and fails the
        // comparison.
        if (!calls.isEmpty()) {
            QCOMPARE(ctx->versions.feedURLStringForUpdater().value_or(QString()),
                     m_server.origin() + "/api/common_bll/v1/mac_update/xml?version_id=7");
        }
        const QJsonObject query = m_server.requestsTo("/api/common_bll/v2/app_version/new").at(0)["query"].toObject();
        // The whole object is compared, so an extra parameter fails as well as a missing one. The
        // outer parentheses keep the macro from splitting the braces at their commas.
        QCOMPARE(query, (QJsonObject{{"client_type", "MAC"},
                                     {"app_version", "1.0.0"},
                                     {"build_version", "0"},
                                     {"channel_id", "test-channel"}}));
    }
};

CORVANE_TEST_GUILESS_MAIN(TestVersionControlManager)
#include "TestVersionControlManager.moc"
