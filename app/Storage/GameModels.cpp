// JSON forms of the game, its zones and their extra records; see GameModels.h.
#include "GameModels.h"

#include "Network/JsonValue.h"

#include <QJsonArray>

using Json::arrayValue;
using Json::dictionaryValue;
using Json::intValue;
using Json::stringValue;

// Converts games, zones and extra records between JSON and structs in both directions. Reading a
// game reads its extra records and zones first, then joins them by acct_id to fill each zoneFlag;
// writing leaves out such local state. A zone read on its own therefore has no zoneFlag, while a
// saved game gets its flags back from its stored extra records. Zones nest, so their reader and
// writer call themselves for the second level.
AccDetailZone_extra_infoServer_info AccDetailZone_extra_infoServer_info::fromJson(const QJsonValue& json)
{
    const QJsonObject object = dictionaryValue(json);
    return {stringValue(object.value(QStringLiteral("serverfirewall"))),
            stringValue(object.value(QStringLiteral("servername")))};
}

// The keys must match those in fromJson, or a saved record would lose the field when read back.
QJsonObject AccDetailZone_extra_infoServer_info::toJSON() const
{
    return {{QStringLiteral("serverfirewall"), serverfirewall}, {QStringLiteral("servername"), servername}};
}

AccDetailZone_extra_info AccDetailZone_extra_info::fromJson(const QJsonValue& json)
{
    const QJsonObject object = dictionaryValue(json);
    AccDetailZone_extra_info info;
    info.acct_id = intValue(object.value(QStringLiteral("acct_id")));
    // A missing "server_info" is passed on as an undefined value, which gives a record with two
    // empty texts.
    info.server_info = AccDetailZone_extra_infoServer_info::fromJson(object.value(QStringLiteral("server_info")));
    info.split_flow_flag = stringValue(object.value(QStringLiteral("split_flow_flag")));
    info.time_zone = stringValue(object.value(QStringLiteral("time_zone")));
    info.zone_flag = stringValue(object.value(QStringLiteral("zone_flag")));
    info.acct_flag = stringValue(object.value(QStringLiteral("acct_flag")));
    return info;
}

// server_info is written as a nested object, the shape fromJson looks for.
QJsonObject AccDetailZone_extra_info::toJSON() const
{
    return {{QStringLiteral("acct_id"), acct_id},
            {QStringLiteral("server_info"), server_info.toJSON()},
            {QStringLiteral("split_flow_flag"), split_flow_flag},
            {QStringLiteral("time_zone"), time_zone},
            {QStringLiteral("zone_flag"), zone_flag},
            {QStringLiteral("acct_flag"), acct_flag}};
}

GameZoneInfo GameZoneInfo::fromJson(const QJsonValue& json)
{
    const QJsonObject object = dictionaryValue(json);
    GameZoneInfo zone;
    zone.acct_id = intValue(object.value(QStringLiteral("acct_id")));
    zone.en_name = stringValue(object.value(QStringLiteral("en_name")));
    zone.first_zone_id = intValue(object.value(QStringLiteral("first_zone_id")));
    zone.second_zone_id = intValue(object.value(QStringLiteral("second_zone_id")));
    zone.is_hot = intValue(object.value(QStringLiteral("is_hot")));
    zone.name = stringValue(object.value(QStringLiteral("name")));
    // This matters for a second-level zone stored by itself: its parent is not in that JSON, so
    // the parent's name survives only through this key.
    zone.firstName = stringValue(object.value(QStringLiteral("firstName")));
    for (const QJsonValue& entry : arrayValue(object.value(QStringLiteral("second_zone")))) {
        GameZoneInfo second = GameZoneInfo::fromJson(entry);
        // Needs zone.name, so the loop must come after that key is read. A zone "Asia" with a
        // child "Tokyo" gives the child firstName "Asia". It is a copy: renaming the parent later
        // does not change it until the zone is read again, as deepCopy does.
        second.firstName = zone.name;
        zone.second_zone.append(second);
    }
    return zone;
}

// unfold, selectSecondIndex and zoneFlag are left out, so reading the result back gives a closed
// list, index 0 and an empty flag.
QJsonObject GameZoneInfo::toJSON() const
{
    QJsonArray seconds;
    for (const GameZoneInfo& second : second_zone) {
        seconds.append(second.toJSON());
    }
    return {{QStringLiteral("acct_id"), acct_id},
            {QStringLiteral("en_name"), en_name},
            {QStringLiteral("first_zone_id"), first_zone_id},
            {QStringLiteral("second_zone_id"), second_zone_id},
            {QStringLiteral("is_hot"), is_hot},
            {QStringLiteral("name"), name},
            {QStringLiteral("firstName"), firstName},
            {QStringLiteral("second_zone"), seconds}};
}

// The index starts at 0, so a zone with children has its first child chosen without any action.
// With three children, indexes 0 to 2 give a child and 3 or -1 gives the zone itself. The
// reference points into this zone and must not be kept across changes to second_zone.
const GameZoneInfo& GameZoneInfo::selectedZone() const
{
    if (selectSecondIndex >= 0 && selectSecondIndex < second_zone.size()) {
        return second_zone.at(selectSecondIndex);
    }
    return *this;
}

GameZoneInfo& GameZoneInfo::selectedZone()
{
    if (selectSecondIndex >= 0 && selectSecondIndex < second_zone.size()) {
        // The non-const access detaches a shared list first, so a change made through the
        // reference stays in this zone and does not reach copies of it.
        return second_zone[selectSecondIndex];
    }
    return *this;
}

KVGameInfo KVGameInfo::fromJson(const QJsonValue& json)
{
    KVGameInfo game;
    const QJsonObject o = dictionaryValue(json);
    game.game_id = intValue(o.value(QStringLiteral("game_id")));
    game.game_image_url = stringValue(o.value(QStringLiteral("game_image_url")));
    game.background_image = stringValue(o.value(QStringLiteral("background_image_url")));
    game.logo_image = stringValue(o.value(QStringLiteral("logo_image_url")));
    game.game_name_en = stringValue(o.value(QStringLiteral("game_name_en")));
    game.game_name_cn = stringValue(o.value(QStringLiteral("game_name_cn")));
    game.need_risk_control_limit = intValue(o.value(QStringLiteral("need_risk_control_limit")));
    game.online_time = stringValue(o.value(QStringLiteral("online_time")));
    game.plat_type = stringValue(o.value(QStringLiteral("plat_type")));
    game.support_exclusive = intValue(o.value(QStringLiteral("support_exclusive")));
    game.support_flag = stringValue(o.value(QStringLiteral("support_flag")));
    for (const QJsonValue& entry : arrayValue(o.value(QStringLiteral("zone_extra_info")))) {
        game.zone_extra_info.append(AccDetailZone_extra_info::fromJson(entry));
    }
    for (const QJsonValue& entry : arrayValue(o.value(QStringLiteral("zone_info")))) {
        game.zone_info.append(GameZoneInfo::fromJson(entry));
    }
    // Runs after both lists are filled, because acctFlagOf searches zone_extra_info. A zone with
    // children keeps an empty zoneFlag itself: for zone 7 with children 8 and 9 and one extra
    // record for 8, only child 8 gets that record's flag. Code that needs the flag should
    // therefore ask selectedZone() and not the parent.
    for (GameZoneInfo& zone : game.zone_info) {
        if (zone.second_zone.isEmpty()) {
            zone.zoneFlag = game.acctFlagOf(zone.acct_id);
        }
        for (GameZoneInfo& second : zone.second_zone) {
            second.zoneFlag = game.acctFlagOf(second.acct_id);
        }
    }
    game.app_name = stringValue(o.value(QStringLiteral("package_name")));
    return game;
}

// The order of zone_extra_info decides between duplicates: of two records for id 8 the earlier one
// wins, even when its flag is empty. An empty result thus means either no record or a record
// without a flag.
QString KVGameInfo::acctFlagOf(qint64 acctId) const
{
    for (const AccDetailZone_extra_info& info : zone_extra_info) {
        if (info.acct_id == acctId) {
            return info.acct_flag;
        }
    }
    return {};
}

// The extra records have to be written along with the zones, since they are the source from which
// fromJson rebuilds each zoneFlag. liked and dbSortIndex are not included, so a reader of stored
// games must set them itself.
QJsonObject KVGameInfo::toJSON() const
{
    QJsonArray extras;
    for (const AccDetailZone_extra_info& info : zone_extra_info) {
        extras.append(info.toJSON());
    }
    QJsonArray zones;
    for (const GameZoneInfo& zone : zone_info) {
        zones.append(zone.toJSON());
    }
    QJsonObject object;
    object.insert(QStringLiteral("game_id"), game_id);
    object.insert(QStringLiteral("game_image_url"), game_image_url);
    // This key, "logo_image_url" and "package_name" differ from their field names; they must stay
    // as fromJson reads them, or games already stored would come back with these fields empty.
    object.insert(QStringLiteral("background_image_url"), background_image);
    object.insert(QStringLiteral("logo_image_url"), logo_image);
    object.insert(QStringLiteral("game_name_en"), game_name_en);
    object.insert(QStringLiteral("game_name_cn"), game_name_cn);
    object.insert(QStringLiteral("need_risk_control_limit"), need_risk_control_limit);
    object.insert(QStringLiteral("online_time"), online_time);
    object.insert(QStringLiteral("plat_type"), plat_type);
    object.insert(QStringLiteral("support_exclusive"), support_exclusive);
    object.insert(QStringLiteral("support_flag"), support_flag);
    object.insert(QStringLiteral("zone_extra_info"), extras);
    object.insert(QStringLiteral("zone_info"), zones);
    object.insert(QStringLiteral("package_name"), app_name);
    return object;
}
