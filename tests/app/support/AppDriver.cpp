// The app's process for the end-to-end tests: the app's own core (context, account, start
// pipeline, acceleration manager) run offscreen against the test web API server, without windows.
// It signs in through the web API, then takes commands, one a line, from a named pipe (--commands)
// and prints what the game panel shows, one line each:
//   start GAME_ID ZONE_JSON NODE_JSON   the game panel's start for that game, zone and node
//                                       (the zone's "zoneFlag": the flag the game model gives it)
//   stop                                the panel's stop
//   quit
// Output: "READY", "STATUS <getAccInfo|off|on|connecting|disconnecting>", "TICK <HH:MM:SS>",
// "ERROR <error line>", "UNAVAILABLE <message>", "SIGNIN <ok|failed>", and "DELAY <node ms> <loss
// 0..1> <game ms>" for each result of the node probe while accelerated.
//   AppDriver --commands FIFO --socket PATH --group DIR --install-root DIR --helper-copy PATH
//             --proxy-password TEXT [--check-timeout MS]
#include "DriverSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>

using driver::say;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    driver::addOptions(parser);
    parser.process(app);

    driver::Run run(parser);
    if (!run.ok()) {
        return 1;
    }
    AppContext* context = &run.context();
    GameAccController& panel = context->gameAcc;
    QObject::connect(&panel, &GameAccController::uiStatusChanged, &app,
                     [](EAcceleratorUIStatus status) { say(QStringLiteral("STATUS ") + driver::uiName(status)); });
    QObject::connect(&panel, &GameAccController::accTimeChanged, &app,
                     [](const QString& text) { say(QStringLiteral("TICK ") + text); });
    QObject::connect(&panel, &GameAccController::accErrorChanged, &app, [](const QString& text) {
        if (!text.isEmpty()) {
            say(QStringLiteral("ERROR ") + text);
        }
    });
    QObject::connect(&panel, &GameAccController::delayChanged, &app,
                     [](std::optional<double> node, std::optional<double> loss, std::optional<qint64> game) {
                         if (node && loss && game) {
                             say(QStringLiteral("DELAY %1 %2 %3").arg(*node).arg(*loss).arg(*game));
                         }
                     });
    QObject::connect(&context->accelerator, &AcceleratorProcessManager::accHelperUnavailable, &app,
                     [](const QString& message) { say(QStringLiteral("UNAVAILABLE ") + message); });

    const bool listening = run.listen([&](const QStringList& words) {
        if (words.value(0) == QStringLiteral("start") && words.size() == 4) {
            const QJsonObject zoneJson = QJsonDocument::fromJson(words.at(2).toUtf8()).object();
            GameZoneInfo zone = GameZoneInfo::fromJson(zoneJson);
            // The flag the game model gives the zone (never part of the zone's own JSON).
            zone.selectedZone().zoneFlag = zoneJson.value("zoneFlag").toString();
            panel.setGame(KVGameInfo::fromJson(QJsonObject{{"game_id", words.at(1).toLongLong()}}), zone,
                          KVNodeInfoModel::fromJson(QJsonDocument::fromJson(words.at(3).toUtf8()).object()));
            panel.beginAcc();
        } else if (words.value(0) == QStringLiteral("stop")) {
            context->accelerator.stopAcc();
        } else if (words.value(0) == QStringLiteral("quit")) {
            QCoreApplication::quit();
        }
    });
    return listening ? QCoreApplication::exec() : 1;
}
