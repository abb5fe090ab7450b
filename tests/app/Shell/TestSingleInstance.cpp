// The Corvane program itself, as separate processes: --help and --version answer without a display;
// run as root with the browser sandbox on, it says why it cannot run and exits non-zero; a second
// launch asks the first to bring its window forward and ends at once.
#include "Shell/SingleInstance.h"
#include "TestApiServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <unistd.h>

namespace {

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void optionsWithoutADisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("shows");
        QTest::newRow("version") << "--version"
                                 << "Corvane 1.0.0";
        QTest::newRow("help") << "--help"
                              << "--config <file>";
    }

    void optionsWithoutADisplay()
    {
        QFETCH(QString, option);
        QFETCH(QString, shows);
        QProcess corvane;
        corvane.setProcessEnvironment(withoutDisplay());
        corvane.start(CORVANE_EXECUTABLE, {option});
        QVERIFY(corvane.waitForFinished(20000));
        QCOMPARE(corvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane.exitCode(), 0);
        QVERIFY2(corvane.readAllStandardOutput().contains(shows.toUtf8()), qPrintable(option));
    }

    void rootIsToldWhy()
    {
        if (geteuid() != 0) {
            QSKIP("runs only as root");
        }
        QProcessEnvironment environment = withoutDisplay();
        environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
        QProcess corvane;
        corvane.setProcessEnvironment(environment);
        corvane.start(CORVANE_EXECUTABLE, {});
        QVERIFY(corvane.waitForFinished(20000));
        QCOMPARE(corvane.exitCode(), 1);
        QVERIFY(corvane.readAllStandardError().contains("cannot run as root"));
    }

    void aSecondLaunchRaisesTheFirst()
    {
        TestApiServer server;
        QVERIFY(server.ok());
        QTemporaryDir dir;
        const QString configFile = dir.path() + "/corvane.conf";
        {
            QSettings config(configFile, QSettings::IniFormat);
            for (const char* host : {"hosts/api", "hosts/web", "hosts/report", "hosts/node", "hosts/agreements"}) {
                config.setValue(host, server.origin());
            }
            config.setValue("tls/extraCaFile", server.caFile());
            config.setValue("paths/data", dir.path() + "/data");
            config.setValue("paths/appGroup", dir.path() + "/group");
            config.setValue("keychain/service", "CorvaneTest-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_LOGGING_RULES", "corvane.instance.info=true");
        QProcess first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::SeparateChannels);
        first.start(CORVANE_EXECUTABLE, {"--config", configFile});
        const QString socket = QDir::tempPath() + "/" + SingleInstance::nameFor(dir.path() + "/data");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 30000);

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(CORVANE_EXECUTABLE, {"--config", configFile});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("already running"));
        QByteArray firstLog;
        QTRY_VERIFY_WITH_TIMEOUT((firstLog += first.readAllStandardError()).contains("a second launch asked"), 10000);
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
