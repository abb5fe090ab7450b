// See CatalogueModels.h.
#include "CatalogueModels.h"

#include "Network/JsonValue.h"

// Builds the catalogue's segment and application records from JSON, field by field through the
// lenient readers. Each reader first turns its input into an object, so an unsuitable value still
// yields a record with default fields.
KVAllFGameSegmentModel KVAllFGameSegmentModel::fromJson(const QJsonValue& json)
{
    const QJsonObject o = Json::dictionaryValue(json);
    KVAllFGameSegmentModel s;
    s.tag_name = Json::stringValue(o.value(QStringLiteral("tag_name")));
    s.tag_icon = Json::stringValue(o.value(QStringLiteral("tag_icon")));
    s.tag_id = Json::intValue(o.value(QStringLiteral("tag_id")));
    // The number is kept as delivered and does not set isPlatform: a segment with tag_type 1 still
    // leaves here with isPlatform and isSelected false, for the caller to set.
    s.tag_type = Json::intValue(o.value(QStringLiteral("tag_type")));
    s.sort_type = Json::boolValue(o.value(QStringLiteral("sort_type")));
    return s;
}

SupportAccAppInfo SupportAccAppInfo::fromJson(const QJsonValue& json)
{
    const QJsonObject o = Json::dictionaryValue(json);
    SupportAccAppInfo a;
    a.app_icon = Json::stringValue(o.value(QStringLiteral("app_icon")));
    a.app_name = Json::stringValue(o.value(QStringLiteral("app_name")));
    a.app_package_name = Json::stringValue(o.value(QStringLiteral("app_package_name")));
    a.app_store_link = Json::stringValue(o.value(QStringLiteral("app_store_link")));
    a.app_terminal = Json::stringValue(o.value(QStringLiteral("app_terminal")));
    a.app_type = Json::stringValue(o.value(QStringLiteral("app_type")));
    // A missing list gives no iterations and leaves other_package_name empty; otherwise the
    // entries keep their order.
    for (const QJsonValue& entry : Json::arrayValue(o.value(QStringLiteral("other_package_name")))) {
        a.other_package_name.append(Json::stringValue(entry));
    }
    return a;
}
