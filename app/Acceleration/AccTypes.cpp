// See AccTypes.h.
#include "AccTypes.h"

#include "Network/JsonValue.h"

// Translates acceleration statuses into log names and display states, and the helper's delay JSON
// into plain values. In both switches off shares the return after the switch with any value
// outside the enum, and the lack of a default label lets a compiler warn about a new status. For
// delays, fromJson runs pathFrom once for each of the two paths.
QString statusName(EAcceleratorStatus status)
{
    switch (status) {
    case EAcceleratorStatus::on:
        return QStringLiteral("on");
    case EAcceleratorStatus::connecting:
        return QStringLiteral("connecting");
    case EAcceleratorStatus::disconnecting:
        return QStringLiteral("disconnecting");
    case EAcceleratorStatus::off:
        break;
    }
    return QStringLiteral("off");
}

// A cast would not do, as the numbers differ: off is 0 in one enum and 1 in the other. getAccInfo
// never comes from here, so a screen has to set it itself.
EAcceleratorUIStatus uiStatusFor(EAcceleratorStatus status)
{
    switch (status) {
    case EAcceleratorStatus::on:
        return EAcceleratorUIStatus::on;
    case EAcceleratorStatus::connecting:
        return EAcceleratorUIStatus::connecting;
    case EAcceleratorStatus::disconnecting:
        return EAcceleratorUIStatus::disconnecting;
    case EAcceleratorStatus::off:
        break;
    }
    return EAcceleratorUIStatus::off;
}

// A missing section is read as an empty object, so its fields become empty text and 0; a measured
// 0 and a missing value look the same.
static AccDelayPath pathFrom(const QJsonValue& json)
{
    const QJsonObject object = Json::dictionaryValue(json);
    const QJsonObject delay = Json::dictionaryValue(object.value(QStringLiteral("delay")));
    const QJsonObject loss = Json::dictionaryValue(object.value(QStringLiteral("pack_loss")));
    AccDelayPath path;
    path.delay.unit = Json::stringValue(delay.value(QStringLiteral("unit")));
    path.delay.value = Json::intValue(delay.value(QStringLiteral("value")));
    path.pack_loss.loss_times = Json::intValue(loss.value(QStringLiteral("loss_times")));
    path.pack_loss.unit = Json::stringValue(loss.value(QStringLiteral("unit")));
    path.pack_loss.value = Json::intValue(loss.value(QStringLiteral("value")));
    return path;
}

AccDelayData AccDelayData::fromJson(const QJsonObject& data)
{
    // The values are placed by position, so this order has to match the member order of
    // AccDelayData.
    return {pathFrom(data.value(QStringLiteral("local"))), pathFrom(data.value(QStringLiteral("tunnel")))};
}
