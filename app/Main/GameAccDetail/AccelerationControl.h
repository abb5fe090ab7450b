// The acceleration manager as the game and application screens see it: the app-wide status, the id
// of the title started last, the start of a game or of the applications, the user's stop, and the
// status, duration and authorisation signals the screens follow. The manager that drives the helper
// implements it; the screens only call this.
#pragma once

#include "AccStatus.h"
#include "Storage/GameModels.h"

#include <QObject>
#include <QStringList>
#include <optional>

// The display state a start screen takes for a new acceleration status. None: the screen keeps its
// state (off and disconnecting leave a screen alone while it still fetches its start's details).
inline std::optional<EAcceleratorUIStatus> uiStatusFor(EAcceleratorStatus status, EAcceleratorUIStatus current)
{
    switch (status) {
    case EAcceleratorStatus::on:
        return EAcceleratorUIStatus::on;
    case EAcceleratorStatus::connecting:
        return EAcceleratorUIStatus::connecting;
    case EAcceleratorStatus::off:
        return current == EAcceleratorUIStatus::getAccInfo ? std::nullopt : std::optional(EAcceleratorUIStatus::off);
    case EAcceleratorStatus::disconnecting:
        return current == EAcceleratorUIStatus::getAccInfo ? std::nullopt
                                                           : std::optional(EAcceleratorUIStatus::disconnecting);
    }
    return std::nullopt;
}

// One game start, as the game detail panel hands it over once it shows the start.
struct GameStartRequest {
    KVGameInfo game;
    GameZoneInfo zone;
    KVNodeInfoModel node;
};

// One start of application acceleration: the mode, the node the user picked (none: the service
// chooses) and the addresses of automatically chosen nodes whose start failed.
struct AppStartRequest {
    bool globalMode = false;
    std::optional<AccNodeDetailModel> node;
    QStringList blackNodes;
};

class AccelerationControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual EAcceleratorStatus status() const = 0;
    // The title whose acceleration was started last (655 for the applications).
    virtual qint64 accingGameId() const = 0;
    virtual void setAccingGameId(qint64 gameId) = 0;
    // True from the moment the status became connecting during a start.
    virtual bool isStartConnecting() const = 0;
    // True when the user asked to stop.
    virtual bool isStopAcc() const = 0;

    // Runs the start pipeline from the helper check on. Its end comes as status changes, or as
    // startFailed when a step fails before the helper runs, or as accAuthorizationCancelled.
    virtual void startGame(const GameStartRequest& request) = 0;
    virtual void startApps(const AppStartRequest& request) = 0;
    // The user's stop of the running acceleration.
    virtual void stopAcc() = 0;

signals:
    // Only on a change of status.
    void accStatusChanged(EAcceleratorStatus status, const QString& eventName, std::optional<qint64> code,
                          const QString& message);
    // Once a second while accelerating: "%02d:%02d:%02d" since the start.
    void accDurationTick(const QString& text, qint64 seconds);
    void accAuthorizationCancelled();
    // A start step failed before the helper was asked (message for the user).
    void startFailed(const QString& message);
    // Latency of the accelerated node: node delay, loss ratio and the game delay of the zone.
    void accDelayData(qint64 nodeDelay, double loss, qint64 gameDelay);
};
