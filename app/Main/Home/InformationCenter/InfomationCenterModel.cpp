// See InfomationCenterModel.h.
#include "InfomationCenterModel.h"

#include "Network/JsonValue.h"

InfomationCenterModel InfomationCenterModel::fromJson(const QJsonValue& json)
{
    const QJsonObject o = Json::dictionaryValue(json);
    InfomationCenterModel m;
    m.notice_summary = Json::stringValue(o.value(QStringLiteral("notice_summary")));
    m.start_at = Json::stringValue(o.value(QStringLiteral("start_at")));
    m.need_remind = Json::boolValue(o.value(QStringLiteral("need_remind")));
    m.expire_at = Json::stringValue(o.value(QStringLiteral("expire_at")));
    m.notice_title = Json::stringValue(o.value(QStringLiteral("notice_title")));
    m.message_id = Json::stringValue(o.value(QStringLiteral("id")));
    return m;
}

QList<InfomationCenterModel> InfomationCenterModel::listFromAnswer(const QJsonValue& answer)
{
    QList<InfomationCenterModel> messages;
    for (const QJsonValue& element : Json::arrayValue(answer.toObject().value(QStringLiteral("notices")))) {
        messages.append(fromJson(element));
    }
    return messages;
}
