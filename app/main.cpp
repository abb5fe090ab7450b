// Corvane: the desktop app. Reads its configuration file (--config FILE, $CORVANE_CONFIG, or the
// user's configuration folder), then starts up.
#include "Account/KeychainCredentialStore.h"
#include "AppContext.h"
#include "Shell/AppDelegate.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // needed by the web views
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("The configuration file."),
                                          QStringLiteral("file"));
    parser.addOption(configOption);
    parser.process(app);

    const QString file = parser.isSet(configOption) ? parser.value(configOption) : AppConfig::defaultFile();
    AppConfig config = AppConfig::load(file);
    AppContext context(config, std::make_unique<KeychainCredentialStore>(config.keychainService));
    AppDelegate delegate(context);
    delegate.startUp();
    return QApplication::exec();
}
