// Values shared by the acceleration control and the screens that follow it: the app-wide status,
// a screen's display state, the pseudo game id of application acceleration, and the helper's
// delay results.
#pragma once

#include "Storage/NodeModels.h" // kAppAccGameId

#include <QJsonObject>
#include <QString>

// The app-wide acceleration status.
enum class EAcceleratorStatus { off = 0, on = 1, connecting = 2, disconnecting = 3 };
// What a game panel or the application screen shows.
enum class EAcceleratorUIStatus { getAccInfo, off, on, connecting, disconnecting };

QString statusName(EAcceleratorStatus status);
// What a screen shows for an acceleration status.
EAcceleratorUIStatus uiStatusFor(EAcceleratorStatus status);

struct AccDelayValue {
    QString unit;
    qint64 value = 0;
};

struct AccPackLoss {
    qint64 loss_times = 0;
    QString unit;
    qint64 value = 0;
};

struct AccDelayPath {
    AccDelayValue delay;
    AccPackLoss pack_loss;
};

// The "data" of the helper's delay message: a missing key or a value of another kind reads as
// empty text or 0.
struct AccDelayData {
    AccDelayPath local;
    AccDelayPath tunnel;

    static AccDelayData fromJson(const QJsonObject& data);
};
