// See OperateDataModels.h.
#include "OperateDataModels.h"

#include "Network/JsonValue.h"

using Json::dictionaryValue;
using Json::intValue;
using Json::stringValue;

// Turns the web API's JSON for notices, news entries and banners into plain records, and decides
// whether an entry can be followed. Each reader copies key by key into a fresh record and returns
// it by value, so the readers share no state and can be called in any order. leadsSomewhere needs
// both halves of a redirect: the way "NO_REDIRECT" with content "x" gives false, and so does any
// way with empty content. The comparison is exact and case-sensitive, and an empty way with some
// content still gives true.
bool leadsSomewhere(const QString& redirectWay, const QString& redirectContent)
{
    return !redirectContent.isEmpty() && redirectWay != QStringLiteral("NO_REDIRECT");
}

// For an absent key QJsonObject::value yields an undefined value, which goes through the same
// converter as a present one, so no key is tested for here. Both times stay unparsed text. A field
// added to the struct needs its own line here, or it keeps its default.
NoticeDataInfo NoticeDataInfo::fromJson(const QJsonValue& json)
{
    const QJsonObject o = dictionaryValue(json);
    NoticeDataInfo n;
    n.after_acct = intValue(o.value(QStringLiteral("after_acct")));
    n.jump_way = stringValue(o.value(QStringLiteral("jump_way")));
    n.notice_begin_time = stringValue(o.value(QStringLiteral("notice_begin_time")));
    n.notice_client_type = intValue(o.value(QStringLiteral("notice_client_type")));
    n.notice_end_time = stringValue(o.value(QStringLiteral("notice_end_time")));
    n.notice_id = intValue(o.value(QStringLiteral("notice_id")));
    n.notice_title = stringValue(o.value(QStringLiteral("notice_title")));
    n.notice_type = intValue(o.value(QStringLiteral("notice_type")));
    n.notify_app_type = stringValue(o.value(QStringLiteral("notify_app_type")));
    n.prior = intValue(o.value(QStringLiteral("prior")));
    n.redirect_content = stringValue(o.value(QStringLiteral("redirect_content")));
    n.redirect_type = intValue(o.value(QStringLiteral("redirect_type")));
    n.redirect_url = stringValue(o.value(QStringLiteral("redirect_url")));
    n.redirect_way = stringValue(o.value(QStringLiteral("redirect_way")));
    return n;
}

// The jump and redirect pairs are read independently; neither fills in for the other when one is
// empty.
NewsDataInfo NewsDataInfo::fromJson(const QJsonValue& json)
{
    const QJsonObject o = dictionaryValue(json);
    NewsDataInfo n;
    n.create_at = stringValue(o.value(QStringLiteral("create_at")));
    n.game_id = intValue(o.value(QStringLiteral("game_id")));
    n.image = stringValue(o.value(QStringLiteral("image")));
    n.jump_content = stringValue(o.value(QStringLiteral("jump_content")));
    n.jump_way = stringValue(o.value(QStringLiteral("jump_way")));
    n.name = stringValue(o.value(QStringLiteral("name")));
    n.operation_position_id = intValue(o.value(QStringLiteral("operation_position_id")));
    n.sort_number = intValue(o.value(QStringLiteral("sort_number")));
    n.subtitle = stringValue(o.value(QStringLiteral("subtitle")));
    n.title = stringValue(o.value(QStringLiteral("title")));
    n.redirect_content = stringValue(o.value(QStringLiteral("redirect_content")));
    n.redirect_way = stringValue(o.value(QStringLiteral("redirect_way")));
    return n;
}

BannerDataInfo BannerDataInfo::fromJson(const QJsonValue& json)
{
    const QJsonObject o = dictionaryValue(json);
    BannerDataInfo b;
    b.create_at = stringValue(o.value(QStringLiteral("create_at")));
    b.game_id = intValue(o.value(QStringLiteral("game_id")));
    b.id = intValue(o.value(QStringLiteral("id")));
    b.image = stringValue(o.value(QStringLiteral("image")));
    b.index = intValue(o.value(QStringLiteral("index")));
    b.jump_content = stringValue(o.value(QStringLiteral("jump_content")));
    b.jump_way = stringValue(o.value(QStringLiteral("jump_way")));
    b.name = stringValue(o.value(QStringLiteral("name")));
    b.redirect_content = stringValue(o.value(QStringLiteral("redirect_content")));
    b.redirect_way = stringValue(o.value(QStringLiteral("redirect_way")));
    return b;
}
