// JSON initialisers of the device-limit models; see DeviceOverLimitModel.h.
#include "DeviceOverLimitModel.h"

#include "Network/JsonValue.h"

#include <QJsonObject>

// Reads the device-limit answer into a model with one entry per signed-in device, through helpers
// that convert each field. The values are passed by position, so their order must match the
// struct's members.
DeviceOverLimitDeviceModel DeviceOverLimitDeviceModel::fromJson(const QJsonValue& json)
{
    const QJsonObject object = Json::dictionaryValue(json);
    return {Json::stringValue(object.value(QStringLiteral("system_type"))),
            Json::stringValue(object.value(QStringLiteral("terminal_code"))),
            Json::intValue(object.value(QStringLiteral("login_time")))};
}

DeviceOverLimitModel DeviceOverLimitModel::fromJson(const QJsonValue& json)
{
    const QJsonObject object = Json::dictionaryValue(json);
    DeviceOverLimitModel model;
    model.kicks_count = Json::intValue(object.value(QStringLiteral("kicks_count")));
    model.open_id = Json::stringValue(object.value(QStringLiteral("open_id")));
    model.member_name = Json::stringValue(object.value(QStringLiteral("member_name")));
    // Entries keep the answer's order. The terminal_code of the chosen one is what
    // CVUserManager::kickDevice sends, together with the member_name and open_id read above.
    for (const QJsonValue& device : Json::arrayValue(object.value(QStringLiteral("data")))) {
        model.data.append(DeviceOverLimitDeviceModel::fromJson(device));
    }
    return model;
}
