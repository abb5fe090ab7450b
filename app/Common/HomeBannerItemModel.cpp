// See HomeBannerItemModel.h.
#include "HomeBannerItemModel.h"

#include "Network/JsonValue.h"

// Turns the service's advert answer into records. listFromAnswer unwraps the nested answer down to
// the advert list and passes each element to fromJson, which copies the keys one by one through
// two small readers, one for texts and one for whole numbers. No value is checked for meaning or
// range, so callers get dates, types and status just as they were read.
HomeBannerItemModel HomeBannerItemModel::fromJson(const QJsonValue& json)
{
    const QJsonObject o = Json::dictionaryValue(json);
    const auto text = [&o](const char* key) { return Json::stringValue(o.value(QLatin1String(key))); };
    const auto number = [&o](const char* key) {
        const QJsonValue value = o.value(QLatin1String(key));
        return value.isDouble() ? Json::intValue(value) : 0; // a text is mistyped here: 0
    };
    HomeBannerItemModel m;
    m.id = number("id");
    m.clientVersion = text("client_version");
    m.clientType = text("client_type");
    m.advTitle = text("adv_title");
    m.advPriority = number("adv_priority");
    m.advType = text("adv_type");
    m.resourceURI = text("resource_uri");
    m.redirectURL = text("redirect_url");
    m.redirectType = number("redirect_type");
    m.beginEffectTime = text("begin_effect_time");
    m.endEffectTime = text("end_effect_time");
    m.addTime = text("add_time");
    m.remark = text("remark");
    m.status = number("status");
    m.showType = number("show_type");
    m.resourceType = number("resource_type");
    m.resourceContent = text("resource_content");
    m.display_condition = text("display_condition");
    return m;
}

// Only the first element of "data" is looked at; adverts in later elements are ignored. The result
// keeps the answer's order and has one record per list element, with no filtering by status or
// dates. An empty "data" gives an empty list.
QList<HomeBannerItemModel> HomeBannerItemModel::listFromAnswer(const QJsonValue& answer)
{
    const QJsonArray data = Json::arrayValue(answer.toObject().value(QStringLiteral("data")));
    QList<HomeBannerItemModel> models;
    if (data.isEmpty()) {
        return models;
    }
    for (const QJsonValue& element :
         Json::arrayValue(Json::dictionaryValue(data.at(0)).value(QStringLiteral("advertise_data_list")))) {
        models.append(fromJson(element));
    }
    return models;
}
