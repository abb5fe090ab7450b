// The Corvane program itself, as separate processes: --help and --version answer without a display;
// run as root with the browser sandbox on, it says why it cannot run and exits non-zero; a second
// launch asks the first to bring its window forward and ends at once; the socket that tells of a
// running app lies in the user's private runtime folder, and a listener of another user there is
// not taken for the app.
#include "AppTestMain.h"
#include "PeerProcess.h"
#include "Shell/SingleInstance.h"
#include "TestApiServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <grp.h>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {

// Starts the built program as a child process and judges each outcome by its exit status and by
// text on its output streams. Cases that need the full app pass it a config file that points it at
// a local test server and keeps its data in a temporary folder. The socket name follows from that
// same data path, so a test can work out in its own process which socket the child will use. Every
// launch gets an explicit environment, which decides whether the child sees a display and which
// log lines it prints.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // An inherited platform such as offscreen would let Qt start without a display and hide the
    // case under test.
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

} // namespace

// There are no member variables, and the one slot that changes this process's own environment puts
// it back, so the slots do not depend on their order.
class TestSingleInstance : public QObject {
    Q_OBJECT
private:
    // The returned path is ready for a child to read: the local QSettings writes its values out
    // when it is destroyed on return. The folder and the server belong to the caller and must
    // outlive the process that uses the file.
    static QString writeConfig(TestApiServer& server, const QTemporaryDir& dir)
    {
        const QString configFile = dir.path() + "/corvane.conf";
        QSettings config(configFile, QSettings::IniFormat);
        for (const char* host : {"hosts/api", "hosts/web", "hosts/report", "hosts/node", "hosts/agreements"}) {
            config.setValue(host, server.origin());
        }
        config.setValue("tls/extraCaFile", server.caFile());
        config.setValue("paths/data", dir.path() + "/data");
        config.setValue("paths/appGroup", dir.path() + "/group");
        // A fresh random name for each config keeps runs from finding each other's keychain
        // entries.
        config.setValue("keychain/service", "CorvaneTest-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        return configFile;
    }

    // The offscreen platform lets the app run with windows but no display. The logging rule
    // matters as much: the tests follow the app's progress by searching its stderr for the info
    // lines of this category.
    static QProcessEnvironment appEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_LOGGING_RULES", "corvane.instance.info=true");
        return environment;
    }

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
        QVERIFY(corvane.waitForFinished(kProcessWaitMs));
        // Checked before the exit code, because after a crash the exit code means nothing.
        QCOMPARE(corvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane.exitCode(), 0);
        QVERIFY2(corvane.readAllStandardOutput().contains(shows.toUtf8()), qPrintable(option));
    }

    void rootIsToldWhy()
    {
        // The refusal depends on the effective user, so an ordinary user cannot provoke it.
        if (geteuid() != 0) {
            QSKIP("runs only as root");
        }
        QProcessEnvironment environment = withoutDisplay();
        // If the caller had switched the sandbox off, the child would inherit that and the
        // condition for the refusal would be gone.
        environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
        QProcess corvane;
        corvane.setProcessEnvironment(environment);
        corvane.start(CORVANE_EXECUTABLE, {});
        QVERIFY(corvane.waitForFinished(kProcessWaitMs));
        QCOMPARE(corvane.exitCode(), 1);
        QVERIFY(corvane.readAllStandardError().contains("cannot run as root"));
    }

    // Without a display an ordinary user is told so, and the program ends with status 1 (not with
    // the windowing library's abort).
    void noDisplayIsSaid()
    {
        QProcess corvane;
        QProcessEnvironment environment = withoutDisplay();
        // The child may run as a different user than the test, so it gets a home in the temporary
        // folder and not the home of the user who started the test.
        environment.insert("HOME", QDir::tempPath());
        corvane.setProcessEnvironment(environment);
        // As root the program would stop with its message about root, so the child gives up root
        // first to reach the display check.
        if (geteuid() == 0) {
            corvane.setChildProcessModifier([] {
                // Runs in the child between fork and exec. The order is fixed: groups and group id
                // can be changed only while still root, so setuid comes last. A failure leaves
                // with 121, which cannot be mistaken for the expected status 1.
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                    ::_exit(121);
                }
            });
        }
        corvane.start(CORVANE_EXECUTABLE, {});
        QVERIFY(corvane.waitForFinished(kProcessWaitMs));
        // An abort inside the windowing library would show up here as CrashExit.
        QCOMPARE(corvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane.exitCode(), 1);
        QVERIFY(corvane.readAllStandardError().contains("no display was found"));
    }

    // SIGTERM (a logout, `kill`) quits through the app's quit path: a clean exit, not death by the
    // signal.
    void terminationSignalQuitsThroughTheQuitPath()
    {
        TestApiServer server;
        QVERIFY(server.ok());
        QTemporaryDir dir;
        const QString configFile = writeConfig(server, dir);
        QProcessEnvironment environment = appEnvironment();
        // insert replaces the value set by appEnvironment, so the first rule is repeated, with a
        // newline between the two.
        environment.insert("QT_LOGGING_RULES", "corvane.instance.info=true\ncorvane.quit.info=true");
        QProcess corvane;
        corvane.setProcessEnvironment(environment);
        corvane.start(CORVANE_EXECUTABLE, {"--config", configFile});
        QByteArray log;
        // The signal may be sent only after this line is logged; before a handler is in place,
        // SIGTERM would simply kill the process. Each read returns just what has arrived since the
        // last one, so the pieces are joined before searching.
        QTRY_VERIFY_WITH_TIMEOUT((log += corvane.readAllStandardError()).contains("end signals quit"), kTestWaitMs);
        corvane.terminate();
        QVERIFY(corvane.waitForFinished(kProcessWaitMs));
        // Collects what was written between the last poll and the exit, including the line checked
        // below; SIGTERM is signal 15.
        log += corvane.readAllStandardError();
        QCOMPARE(corvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane.exitCode(), 0);
        QVERIFY(log.contains("signal 15 received: quitting"));
    }

    // A runtime folder that others may enter is not used; the fallback is a folder of the user's own.
    void socketOnlyInAPrivateFolder()
    {
        QTemporaryDir open;
        // Qt's permission flags use one hex digit each for owner, user, group and other, so 0x7777
        // gives everyone read, write and enter rights.
        QVERIFY(QFile::setPermissions(open.path(), QFile::Permissions(0x7777)));
        // The fallback is made in a temporary folder of this test's own, and goes with it.
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        // Keeps an unset variable (nullopt) apart from one set to an empty value, so that each can
        // be restored as it was.
        const auto saved = [](const char* name) {
            return qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
        };
        const std::optional<QByteArray> runtime = saved("XDG_RUNTIME_DIR");
        const std::optional<QByteArray> temporaryPath = saved("TMPDIR");
        // Runs even when a failed check returns early. Being declared after the temporary folders,
        // it is destroyed before them, so the environment stops naming them before they are
        // deleted.
        const auto restore = qScopeGuard([&]() {
            for (const auto& [name, value] :
                 {std::pair("XDG_RUNTIME_DIR", runtime), std::pair("TMPDIR", temporaryPath)}) {
                if (value) {
                    qputenv(name, *value);
                } else {
                    qunsetenv(name);
                }
            }
        });
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open.path()));
        const QString name = SingleInstance::nameFor("/data");
        QVERIFY2(!name.startsWith(open.path()), qPrintable(name));
        // Only the folder is pinned down; the file part is taken from the result itself. For user
        // id 1000 the expected folder is Corvane-1000 inside the temporary path set above.
        QCOMPARE(name, QDir::tempPath() + QStringLiteral("/Corvane-%1/").arg(getuid()) + QFileInfo(name).fileName());
    }

    // Another user who listens on the app's socket first (here: it made its socket before the test
    // gave up root) is not taken for a running app: the launch goes on and becomes the app.
    void anotherUsersListenerIsNotTheApp()
    {
        if (geteuid() != 0) {
            QSKIP("needs root to listen as another user");
        }
        TestApiServer server;
        QVERIFY(server.ok());
        QTemporaryDir dir;
        const QString configFile = writeConfig(server, dir);
        // Must be built from the same path that writeConfig stores as paths/data, or the impostor
        // would listen on a socket the app never tries.
        const QString socket = SingleInstance::nameFor(dir.path() + "/data");
        QProcess impostor;
        impostor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The script binds while still root and opens the socket's mode so that others may
        // connect. It drops the group before the user, and listens only afterwards: on Linux the
        // credentials a connecting client can read are those held at the time of listen().
        impostor.start("python3", {"-c",
                                   "import os, socket, sys, time\n"
                                   "s = socket.socket(socket.AF_UNIX)\n"
                                   "s.bind(sys.argv[1])\n"
                                   "os.chmod(sys.argv[1], 0o777)\n"
                                   "os.setgid(65534)\n"
                                   "os.setuid(65534)\n"
                                   "s.listen(4)\n"
                                   "print('READY', flush=True)\n"
                                   "while True:\n"
                                   "    c, _ = s.accept()\n"
                                   "    c.close()\n",
                                   socket});
        // Without this wait the app could start before anyone listens, and the test would prove
        // nothing.
        QVERIFY(readLineStartingWith(impostor, "READY"));

        QProcess corvane;
        corvane.setProcessEnvironment(appEnvironment());
        corvane.start(CORVANE_EXECUTABLE, {"--config", configFile});
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += corvane.readAllStandardError()).contains("another user"), kTestWaitMs);
        QVERIFY2(!log.contains("already running"), log.constData());
        // A launch that took the listener for the app would end at once, so still running after a
        // further second shows that it carried on.
        QTest::qWait(1000);
        QCOMPARE(corvane.state(), QProcess::Running);
        corvane.terminate();
        QVERIFY(corvane.waitForFinished(kProcessWaitMs));
        // The script loops forever, so it has to be killed.
        impostor.kill();
        impostor.waitForFinished();
    }

    void aSecondLaunchRaisesTheFirst()
    {
        TestApiServer server;
        QVERIFY(server.ok());
        QTemporaryDir dir;
        const QString configFile = writeConfig(server, dir);
        const QProcessEnvironment environment = appEnvironment();
        QProcess first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::SeparateChannels);
        first.start(CORVANE_EXECUTABLE, {"--config", configFile});
        const QString socket = SingleInstance::nameFor(dir.path() + "/data");
        QVERIFY(socket.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/"));
        // The second launch must wait for the socket; started earlier, it would find nobody to ask
        // and could become the running app itself.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), kTestWaitMs);

        QProcess second;
        // The same environment and config give both launches the same runtime folder and data
        // path, and so the same socket name.
        second.setProcessEnvironment(environment);
        second.start(CORVANE_EXECUTABLE, {"--config", configFile});
        QVERIFY(second.waitForFinished(kProcessWaitMs));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("already running"));
        QByteArray firstLog;
        // The first process logs the request on its own schedule, possibly after the second has
        // ended, so its log is polled.
        QTRY_VERIFY_WITH_TIMEOUT((firstLog += first.readAllStandardError()).contains("a second launch asked"),
                                 kTestWaitMs);
        // Being asked to come forward must not end the first instance.
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(kProcessWaitMs));
    }
};

CORVANE_TEST_GUILESS_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
