// See AccDetailModels.h.
#include "AccDetailModels.h"

#include "Network/JsonValue.h"

namespace {

// Turns the answer of a game's acceleration detail into plain values, with one shared helper for
// both process lists.
QStringList texts(const QJsonValue& value)
{
    // One text is appended per array entry, so the list keeps the array's length and order.
    QStringList list;
    for (const QJsonValue& entry : Json::arrayValue(value)) {
        list.append(Json::stringValue(entry));
    }
    return list;
}

} // namespace

KVAccDetailInfo KVAccDetailInfo::fromJson(const QJsonValue& json)
{
    const QJsonObject object = Json::dictionaryValue(json);
    KVAccDetailInfo detail;
    const QJsonValue custom = object.value(QStringLiteral("custom_config"));
    // The profile sits two levels down, so each level is tested for being an object. If
    // "custom_config" is a text, profile is a null value and the next line stores an empty object.
    const QJsonValue profile =
        custom.isObject() ? custom.toObject().value(QStringLiteral("kvproxy_game_config")) : QJsonValue();
    detail.exconfig.kvproxyGameConfig = profile.isObject() ? profile.toObject() : QJsonObject();
    detail.split_flow_flag = Json::stringValue(object.value(QStringLiteral("split_flow_flag")));
    detail.non_game_process_name = texts(object.value(QStringLiteral("non_game_process_name")));
    detail.process_name = texts(object.value(QStringLiteral("process_name")));
    return detail;
}
