// The app's helper check as a process of its own, so that a test can run it as an ordinary user:
// one check as a start makes it (with at most one installation), then one line with its end:
//   "CONNECTED", "CANCELLED", "FAILED <message>" or "TIMEOUT".
//   HelperCheckDriver --socket PATH --install-root DIR --helper-copy PATH --install-script PATH
//                     [--check-timeout MS]
#include "Acceleration/PrivilegedHelperManager.h"
#include "Network/AppConfig.h"
#include "TestWait.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

namespace {
void finish(const QString& line)
{
    QTextStream(stdout) << line << Qt::endl;
    QCoreApplication::exit(0);
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption socket(QStringLiteral("socket"), {}, QStringLiteral("path"));
    const QCommandLineOption root(QStringLiteral("install-root"), {}, QStringLiteral("dir"));
    const QCommandLineOption copy(QStringLiteral("helper-copy"), {}, QStringLiteral("path"));
    const QCommandLineOption script(QStringLiteral("install-script"), {}, QStringLiteral("path"));
    const QCommandLineOption timeout(QStringLiteral("check-timeout"), {}, QStringLiteral("ms"), QStringLiteral("5000"));
    parser.addOptions({socket, root, copy, script, timeout});
    parser.process(app);

    AppConfig config;
    config.helperSocket = parser.value(socket);
    config.helperInstallRoot = parser.value(root);
    config.helperCopy = parser.value(copy);
    config.helperInstallScript = parser.value(script);
    PrivilegedHelperManager helper(config);
    helper.setCheckTimeoutMs(parser.value(timeout).toInt());
    helper.connectionSuccessBlock = [] { finish(QStringLiteral("CONNECTED")); };
    helper.cancelBlock = [] { finish(QStringLiteral("CANCELLED")); };
    helper.failureBlock = [](const QString& message) { finish(QStringLiteral("FAILED ") + message); };
    QTimer::singleShot(kProcessWaitMs, &app, [] { finish(QStringLiteral("TIMEOUT")); });
    helper.checkInstall();
    return QCoreApplication::exec();
}
