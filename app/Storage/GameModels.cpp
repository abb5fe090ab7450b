// JSON forms of the stored server models; see GameModels.h.
#include "GameModels.h"

#include "Network/JsonValue.h"

#include <QJsonArray>

KVGameInfo KVGameInfo::fromJson(const QJsonValue& json)
{
    KVGameInfo game;
    game.raw = Json::dictionaryValue(json);
    game.game_id = Json::intValue(game.raw.value(QStringLiteral("game_id")));
    game.game_name_cn = Json::stringValue(game.raw.value(QStringLiteral("game_name_cn")));
    game.liked = Json::boolValue(game.raw.value(QStringLiteral("liked")));
    game.dbSortIndex = Json::intValue(game.raw.value(QStringLiteral("dbSortIndex")));
    return game;
}

QJsonObject KVGameInfo::toJSON() const
{
    QJsonObject object = raw;
    object.insert(QStringLiteral("game_id"), game_id);
    object.insert(QStringLiteral("game_name_cn"), game_name_cn);
    object.insert(QStringLiteral("liked"), liked);
    object.insert(QStringLiteral("dbSortIndex"), dbSortIndex);
    return object;
}

static GameZoneInfo zoneFrom(const QJsonObject& object)
{
    GameZoneInfo zone;
    zone.acct_id = Json::intValue(object.value(QStringLiteral("acct_id")));
    zone.en_name = Json::stringValue(object.value(QStringLiteral("en_name")));
    zone.first_zone_id = Json::intValue(object.value(QStringLiteral("first_zone_id")));
    zone.second_zone_id = Json::intValue(object.value(QStringLiteral("second_zone_id")));
    zone.is_hot = Json::boolValue(object.value(QStringLiteral("is_hot")));
    zone.name = Json::stringValue(object.value(QStringLiteral("name")));
    zone.firstName = Json::stringValue(object.value(QStringLiteral("firstName")));
    zone.zoneFlag = Json::stringValue(object.value(QStringLiteral("zoneFlag")));
    return zone;
}

GameZoneInfo GameZoneInfo::fromJson(const QJsonValue& json)
{
    const QJsonObject object = Json::dictionaryValue(json);
    GameZoneInfo zone = zoneFrom(object);
    for (const QJsonValue& entry : Json::arrayValue(object.value(QStringLiteral("second_zone")))) {
        GameZoneInfo second = GameZoneInfo::fromJson(entry);
        second.firstName = zone.name;
        zone.second_zone.append(second);
    }
    return zone;
}

QJsonObject GameZoneInfo::toJSON() const
{
    QJsonArray seconds;
    for (const GameZoneInfo& second : second_zone) {
        seconds.append(second.toJSON());
    }
    return QJsonObject{{QStringLiteral("acct_id"), acct_id},
                       {QStringLiteral("en_name"), en_name},
                       {QStringLiteral("first_zone_id"), first_zone_id},
                       {QStringLiteral("second_zone_id"), second_zone_id},
                       {QStringLiteral("is_hot"), is_hot},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("firstName"), firstName},
                       {QStringLiteral("zoneFlag"), zoneFlag},
                       {QStringLiteral("second_zone"), seconds}};
}

const GameZoneInfo& GameZoneInfo::selectedZone() const
{
    if (!second_zone.isEmpty() && selectSecondIndex >= 0 && selectSecondIndex < second_zone.size()) {
        return second_zone.at(selectSecondIndex);
    }
    return *this;
}

KVNodeInfoModel KVNodeInfoModel::fromJson(const QJsonValue& json)
{
    const QJsonObject object = Json::dictionaryValue(json);
    KVNodeInfoModel node;
    node.host_id = object.value(QStringLiteral("host_id"));
    node.host_load = object.value(QStringLiteral("host_load"));
    node.host_name = Json::stringValue(object.value(QStringLiteral("host_name")));
    node.node_source = object.value(QStringLiteral("node_source"));
    for (const QJsonValue& port : Json::arrayValue(object.value(QStringLiteral("ping_ports")))) {
        node.ping_ports.append(Json::intValue(port));
    }
    node.public_ip = Json::stringValue(object.value(QStringLiteral("public_ip")));
    node.support_protocol = object.value(QStringLiteral("support_protocol"));
    node.zone_type = object.value(QStringLiteral("zone_type"));
    return node;
}

QJsonObject KVNodeInfoModel::toJSON() const
{
    QJsonArray ports;
    for (qint64 port : ping_ports) {
        ports.append(port);
    }
    const auto keep = [](const QJsonValue& value) { return value.isUndefined() ? QJsonValue() : value; };
    return QJsonObject{{QStringLiteral("host_id"), keep(host_id)},
                       {QStringLiteral("host_load"), keep(host_load)},
                       {QStringLiteral("host_name"), host_name},
                       {QStringLiteral("node_source"), keep(node_source)},
                       {QStringLiteral("ping_ports"), ports},
                       {QStringLiteral("public_ip"), public_ip},
                       {QStringLiteral("support_protocol"), keep(support_protocol)},
                       {QStringLiteral("zone_type"), keep(zone_type)},
                       {QStringLiteral("nodeDelay"), keep(nodeDelay)},
                       {QStringLiteral("gameDelay"), keep(gameDelay)},
                       {QStringLiteral("addTime"), addTime}};
}

AccNodeDetailModel AccNodeDetailModel::fromJson(const QJsonValue& json)
{
    AccNodeDetailModel node;
    node.raw = Json::dictionaryValue(json);
    node.sip = Json::stringValue(node.raw.value(QStringLiteral("sip")));
    node.nodeAreaCn = Json::stringValue(node.raw.value(QStringLiteral("node_area_cn")));
    node.isUserSelectedNode = Json::boolValue(node.raw.value(QStringLiteral("isUserSelectedNode")));
    const QJsonObject area = Json::dictionaryValue(node.raw.value(QStringLiteral("areaListModel")));
    node.areaListModel.areaNameCn = Json::stringValue(area.value(QStringLiteral("area_name_cn")));
    node.areaListModel.isRecommend = Json::boolValue(area.value(QStringLiteral("is_recommend")));
    return node;
}
