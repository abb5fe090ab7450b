// Corvane: the desktop app. Reads its configuration file (--config FILE, $CORVANE_CONFIG, or the
// user's configuration folder), makes sure it is the only one running for this user, then starts up.
#include "Account/KeychainCredentialStore.h"
#include "AppContext.h"
#include "Common/AppImages.h"
#include "Shell/AppDelegate.h"
#include "Shell/ProcessManagerAcceleration.h"
#include "Shell/QuitController.h"
#include "Shell/QuitSignals.h"
#include "Shell/SingleInstance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const char* const NoDisplay =
    "Corvane cannot start: no display was found (neither DISPLAY nor WAYLAND_DISPLAY is set). Start it "
    "from a desktop session, or set QT_QPA_PLATFORM=offscreen to run it without a window.";

const char* const RootRefusal =
    "Corvane cannot run as root: its web pages (sign-in, customer service) need the browser sandbox, "
    "which refuses root. Start Corvane as your own user; the helper takes the privileged part.";

bool hasDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char* argv[])
{
    QString configFile;
    {
        // Options first, without a display: --help and --version answer and end here.
        QCoreApplication probe(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
        QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral("Corvane, the network accelerator's desktop app."));
        parser.addHelpOption();
        parser.addVersionOption();
        const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("The configuration file."),
                                              QStringLiteral("file"));
        parser.addOption(configOption);
        parser.process(probe);
        configFile = parser.isSet(configOption) ? parser.value(configOption) : AppConfig::defaultFile();
    }
    // The web views' sandbox refuses root; only someone who switched it off on purpose gets past.
    if (geteuid() == 0 && qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "1") {
        std::fprintf(stderr, "%s\n", RootRefusal);
        if (hasDisplay()) {
            QApplication app(argc, argv);
            QMessageBox::critical(nullptr, QStringLiteral("Corvane"), QString::fromUtf8(RootRefusal));
        }
        return 1;
    }
    // Said here rather than by the windowing library, which aborts with advice to reinstall.
    if (!hasDisplay()) {
        std::fprintf(stderr, "%s\n", NoDisplay);
        return 1;
    }

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // needed by the web views
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("Corvane"));
    // The app lives on in the tray when its windows close; it quits only through its quit path.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(Ui::icon(QStringLiteral("corvane")));

    AppConfig config = AppConfig::load(configFile);
    SingleInstance instance(SingleInstance::nameFor(config.dataPath));
    if (!instance.claim()) {
        return 0; // the running app brings its window forward
    }
    AppContext context(config, std::make_unique<KeychainCredentialStore>(config.keychainService));
    ProcessManagerAcceleration acceleration(context.accelerator);
    AppDelegate delegate(context, &acceleration);
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, &AppDelegate::reopen);
    // A logout's SIGTERM, `kill` and Ctrl-C quit as the tray's Quit does (no question can be asked).
    QuitSignals endSignals({SIGTERM, SIGINT}, [&delegate](int) { delegate.quitController().requestQuit(false); });
    delegate.startUp();
    return QApplication::exec();
}
