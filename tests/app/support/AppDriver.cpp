// The app's process for the end-to-end tests: the app's own core (context, account, start
// pipeline, acceleration manager) run offscreen against the test web API server, without windows.
// It signs in through the web API, then takes commands, one a line, from a named pipe (--commands)
// and prints what the game panel shows, one line each:
//   start GAME_ID ZONE_JSON NODE_JSON   the game panel's start for that game, zone and node
//   stop                                the panel's stop
//   quit
// Output: "READY", "STATUS <getAccInfo|off|on|connecting|disconnecting>", "TICK <HH:MM:SS>",
// "ERROR <error line>", "UNAVAILABLE <message>", "SIGNIN <ok|failed>".
//   AppDriver --commands FIFO --socket PATH --group DIR --install-root DIR --helper-copy PATH
//             --proxy-password TEXT [--check-timeout MS]
#include "Account/CredentialStore.h"
#include "AppContext.h"
#include "TestApiServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <fcntl.h>
#include <unistd.h>

namespace {

class MemoryCredentials : public CredentialStore {
public:
    std::optional<QString> read(const QString& key) override
    {
        return m_values.contains(key) ? std::optional<QString>(m_values.value(key)) : std::nullopt;
    }
    bool write(const QString& key, const QString& value) override
    {
        m_values.insert(key, value);
        return true;
    }
    bool remove(const QString& key) override
    {
        m_values.remove(key);
        return true;
    }

private:
    QHash<QString, QString> m_values;
};

void say(const QString& line)
{
    QTextStream(stdout) << line << Qt::endl;
}

QString uiName(EAcceleratorUIStatus status)
{
    switch (status) {
    case EAcceleratorUIStatus::getAccInfo:
        return QStringLiteral("getAccInfo");
    case EAcceleratorUIStatus::on:
        return QStringLiteral("on");
    case EAcceleratorUIStatus::connecting:
        return QStringLiteral("connecting");
    case EAcceleratorUIStatus::disconnecting:
        return QStringLiteral("disconnecting");
    case EAcceleratorUIStatus::off:
        break;
    }
    return QStringLiteral("off");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QStringList names{"commands",    "socket",         "group",        "install-root",
                            "helper-copy", "proxy-password", "check-timeout"};
    for (const QString& name : names) {
        parser.addOption(QCommandLineOption(name, name, QStringLiteral("value")));
    }
    parser.process(app);

    QTemporaryDir dir;
    TestApiServer server;
    if (!server.ok()) {
        say(QStringLiteral("SIGNIN failed: no test web API server"));
        return 1;
    }
    server.setState("real_name", QJsonObject{{"in_ip_limit_area", false}, {"certificated", true}});
    server.setState("proxy_password", parser.value("proxy-password"));
    // The relay takes no obfuscation: the plain profile.
    server.setState(
        "acc_detail",
        QJsonObject{{"*", QJsonObject{{"split_flow_flag", "e2e"},
                                      {"custom_config", QJsonObject{{"kvproxy_game_config", QJsonObject{}}}}}}});

    AppConfig config = AppConfig::load({});
    config.apiHost = config.webHost = config.reportHost = config.nodeHost = server.origin();
    config.extraCaFile = server.caFile();
    config.dataPath = dir.path() + QStringLiteral("/data");
    config.appGroupPath = parser.value("group");
    config.helperSocket = parser.value("socket");
    config.helperInstallRoot = parser.value("install-root");
    config.helperCopy = parser.value("helper-copy");
    config.helperInstallScript = QStringLiteral(CORVANE_INSTALL_SCRIPT);
    AppContext context(config, std::make_unique<MemoryCredentials>());
    if (parser.isSet("check-timeout")) {
        context.helper.setCheckTimeoutMs(parser.value("check-timeout").toInt());
    }
    context.gameAcc.setStartDelayMs(0);

    GameAccController& panel = context.gameAcc;
    QObject::connect(&panel, &GameAccController::uiStatusChanged, &app,
                     [](EAcceleratorUIStatus status) { say(QStringLiteral("STATUS ") + uiName(status)); });
    QObject::connect(&panel, &GameAccController::accTimeChanged, &app,
                     [](const QString& text) { say(QStringLiteral("TICK ") + text); });
    QObject::connect(&panel, &GameAccController::accErrorChanged, &app, [](const QString& text) {
        if (!text.isEmpty()) {
            say(QStringLiteral("ERROR ") + text);
        }
    });
    QObject::connect(&context.accelerator, &AcceleratorProcessManager::accHelperUnavailable, &app,
                     [](const QString& message) { say(QStringLiteral("UNAVAILABLE ") + message); });

    // Opened for reading and writing, so the pipe never reads as ended between two writers.
    const int commands = ::open(QFile::encodeName(parser.value("commands")).constData(), O_RDWR | O_CLOEXEC);
    if (commands < 0) {
        say(QStringLiteral("SIGNIN failed: no command pipe"));
        return 1;
    }
    QSocketNotifier input(commands, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(commands, buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        for (const QString& line : QString::fromUtf8(buffer, static_cast<qsizetype>(n)).split(u'\n')) {
            const QStringList words = line.trimmed().split(u' ', Qt::SkipEmptyParts);
            if (words.value(0) == QStringLiteral("start") && words.size() == 4) {
                panel.setGame(KVGameInfo::fromJson(QJsonObject{{"game_id", words.at(1).toLongLong()}}),
                              GameZoneInfo::fromJson(QJsonDocument::fromJson(words.at(2).toUtf8()).object()),
                              KVNodeInfoModel::fromJson(QJsonDocument::fromJson(words.at(3).toUtf8()).object()));
                panel.beginAcc();
            } else if (words.value(0) == QStringLiteral("stop")) {
                context.accelerator.stopAcc();
            } else if (words.value(0) == QStringLiteral("quit")) {
                app.quit();
            }
        }
    });

    context.users.signInWithCredential(QStringLiteral("cred-alice"), [](bool signedIn) {
        say(QStringLiteral("SIGNIN ") + (signedIn ? QStringLiteral("ok") : QStringLiteral("failed")));
    });
    say(QStringLiteral("READY"));
    return QCoreApplication::exec();
}
