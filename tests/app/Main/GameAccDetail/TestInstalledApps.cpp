// Finding and opening a game's or an application's desktop entry by its identifier: entries in the
// XDG applications folders, field codes left out of the command, identifiers that could leave the
// folders refused.
#include "AppTestMain.h"
#include "Main/GameAccDetail/InstalledApps.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Checks the splitting of a command line from a table of cases, then lookup and launch against a
// temporary data folder holding one entry. The launch is seen by its effect: the entry's command
// creates a marker file, which the test waits for.
class TestInstalledApps : public QObject {
    Q_OBJECT
private slots:
    void execLines_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("field codes dropped") << "game --fullscreen %U" << QStringList{"game", "--fullscreen"};
        QTest::newRow("quoted") << "\"/opt/my game/run\" -x %f" << QStringList{"/opt/my game/run", "-x"};
        QTest::newRow("empty") << "" << QStringList();
    }
    void execLines()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, arguments);
        QCOMPARE(InstalledApps::execArguments(exec), arguments);
    }

    void findsAndOpens()
    {
        QTemporaryDir data;
        // Must precede the first lookup, so that the user's applications folder resolves inside
        // the temporary one.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        QDir().mkpath(data.path() + "/applications");
        const QString marker = data.path() + "/opened";
        QFile entry(data.path() + "/applications/org.example.game1.desktop");
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // arg() fills %1 but leaves %U, so the stored entry still carries a field code for openApp
        // to deal with.
        entry.write(
            QStringLiteral("[Desktop Entry]\nType=Application\nName=G\nExec=touch %1 %U\n").arg(marker).toUtf8());
        entry.close();
        QVERIFY(InstalledApps::isAppInstalled("org.example.game1"));
        QVERIFY(!InstalledApps::isAppInstalled("org.example.missing"));
        // Joined to the folder path, the first identifier would reach the entry written above, so
        // only a refusal makes it fail.
        for (const char* hostile : {"../applications/org.example.game1", "", ".hidden", "a/b", "a b"}) {
            QVERIFY2(!InstalledApps::desktopEntry(QString::fromUtf8(hostile)), hostile);
        }
        QVERIFY(!InstalledApps::openApp("org.example.missing"));
        QVERIFY(InstalledApps::openApp("org.example.game1"));
        // The marker can appear after openApp has returned, so it is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), kTestWaitMs);
    }
};

CORVANE_TEST_GUILESS_MAIN(TestInstalledApps)
#include "TestInstalledApps.moc"
