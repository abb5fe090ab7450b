// JSON initialisers of the account models; see CVUserModels.h.
#include "CVUserModels.h"

#include "Network/JsonValue.h"

#include <QJsonObject>

// Turns JSON values into the account structs, reading each field through one helper that accepts a
// value of any kind. Because a non-object yields a null value instead of an error, nested models
// can be read without checks: with no "third_bind_info", each provider's model is still built,
// from nothing.
static QJsonValue member(const QJsonValue& json, const char* key)
{
    return json.isObject() ? json.toObject().value(QLatin1String(key)) : QJsonValue();
}

CVThirdPartBindBaseModel CVThirdPartBindBaseModel::fromJson(const QJsonValue& json)
{
    return {Json::boolValue(member(json, "is_bind")), Json::stringValue(member(json, "nickname"))};
}

CVThirdPartBindInfoModel CVThirdPartBindInfoModel::fromJson(const QJsonValue& json)
{
    // Filled by position, and all four have the same type, so a changed order here or in the
    // struct would compile and mix up the providers.
    return {CVThirdPartBindBaseModel::fromJson(member(json, "apple")),
            CVThirdPartBindBaseModel::fromJson(member(json, "facebook")),
            CVThirdPartBindBaseModel::fromJson(member(json, "google")),
            CVThirdPartBindBaseModel::fromJson(member(json, "wx"))};
}

// Also called with a null value, by refreshUserInfo, to get an empty record.
CVUserInfo CVUserInfo::fromJson(const QJsonValue& json)
{
    CVUserInfo info;
    info.email = Json::stringValue(member(json, "email"));
    info.login_credential = Json::stringValue(member(json, "login_credential"));
    info.member_name = Json::stringValue(member(json, "member_name"));
    info.mobile = Json::stringValue(member(json, "mobile"));
    info.uid = Json::stringValue(member(json, "uid"));
    info.user_type = Json::stringValue(member(json, "user_type"));
    info.third_bind_info = CVThirdPartBindInfoModel::fromJson(member(json, "third_bind_info"));
    return info;
}

CVUserRealNameInfo CVUserRealNameInfo::fromJson(const QJsonValue& json)
{
    return {Json::boolValue(member(json, "in_ip_limit_area")), Json::boolValue(member(json, "certificated"))};
}

CVUserExpandInfo CVUserExpandInfo::fromJson(const QJsonValue& json)
{
    return {Json::stringValue(member(json, "icon_url")), Json::stringValue(member(json, "nickname"))};
}
