// JSON forms of the node and area models; see NodeModels.h.
#include "NodeModels.h"

#include "Network/JsonValue.h"

#include <QJsonArray>

using Json::boolValue;
using Json::dictionaryValue;
using Json::intValue;
using Json::stringValue;

// Converts node and area models from JSON and, for most of them, back. Each fromJson takes the
// value as an object and reads it key by key, leaving type handling to the Json helpers; the
// toJSON forms write the same keys. KVDBManager stores the KVNodeInfoModel form as text and reads
// it back later, so a key renamed in one direction, or in both while rows exist, loses that field.
// AccNodeDetailModel carries an AccAreaInfo as a nested object.
KVNodeInfoModel KVNodeInfoModel::fromJson(const QJsonValue& json)
{
    const QJsonObject object = dictionaryValue(json);
    KVNodeInfoModel node;
    node.host_id = intValue(object.value(QStringLiteral("host_id")));
    node.host_load = intValue(object.value(QStringLiteral("host_load")));
    node.host_name = stringValue(object.value(QStringLiteral("host_name")));
    node.node_source = stringValue(object.value(QStringLiteral("node_source")));
    for (const QJsonValue& port : Json::arrayValue(object.value(QStringLiteral("ping_ports")))) {
        node.ping_ports.append(intValue(port));
    }
    // addNodeHistory matches on this text, so two nodes with the same public_ip count as one in
    // the history.
    node.public_ip = stringValue(object.value(QStringLiteral("public_ip")));
    node.support_protocol = stringValue(object.value(QStringLiteral("support_protocol")));
    node.zone_type = stringValue(object.value(QStringLiteral("zone_type")));
    return node;
}

// addTime is left out of the object; nodeHistory fills it from its own column.
QJsonObject KVNodeInfoModel::toJSON() const
{
    QJsonArray ports;
    for (qint64 port : ping_ports) {
        ports.append(port);
    }
    return {{QStringLiteral("host_id"), host_id},
            {QStringLiteral("host_load"), host_load},
            {QStringLiteral("host_name"), host_name},
            {QStringLiteral("node_source"), node_source},
            {QStringLiteral("ping_ports"), ports},
            {QStringLiteral("public_ip"), public_ip},
            {QStringLiteral("support_protocol"), support_protocol},
            {QStringLiteral("zone_type"), zone_type}};
}

AccAreaInfo AccAreaInfo::fromJson(const QJsonValue& json)
{
    const QJsonObject object = dictionaryValue(json);
    AccAreaInfo area;
    // The fields say area where the keys say zone; toJSON below repeats the same pairs, and both
    // have to change together.
    area.areaNameCn = stringValue(object.value(QStringLiteral("zone_cn_name")));
    area.areaNameEn = stringValue(object.value(QStringLiteral("zone_en_name")));
    area.isRecommend = boolValue(object.value(QStringLiteral("is_recommend")));
    area.zone_id = intValue(object.value(QStringLiteral("zone_id")));
    return area;
}

QJsonObject AccAreaInfo::toJSON() const
{
    // QJsonObject keeps its keys sorted, so the order of these pairs does not affect the written
    // text.
    return {{QStringLiteral("zone_cn_name"), areaNameCn},
            {QStringLiteral("zone_en_name"), areaNameEn},
            {QStringLiteral("is_recommend"), isRecommend},
            {QStringLiteral("zone_id"), zone_id}};
}

AccAreaListInfoModel AccAreaListInfoModel::fromJson(const QJsonValue& json)
{
    const QJsonObject object = dictionaryValue(json);
    AccAreaListInfoModel list;
    // Entries are converted one by one in the order of the array; none is skipped, so the list has
    // as many areas as the array has entries.
    for (const QJsonValue& entry : Json::arrayValue(object.value(QStringLiteral("game_server_list")))) {
        list.gameServerList.append(AccAreaInfo::fromJson(entry));
    }
    list.recommendArea = stringValue(object.value(QStringLiteral("recommend_area")));
    list.recommendAreaCn = stringValue(object.value(QStringLiteral("recommend_area_cn")));
    return list;
}

AccNodeDetailModel AccNodeDetailModel::fromJson(const QJsonValue& json)
{
    const QJsonObject object = dictionaryValue(json);
    AccNodeDetailModel node;
    node.hostType = stringValue(object.value(QStringLiteral("host_type")));
    node.name = stringValue(object.value(QStringLiteral("name")));
    node.nodeAreaCn = stringValue(object.value(QStringLiteral("node_area_cn")));
    node.nodeAreaEn = stringValue(object.value(QStringLiteral("node_area_en")));
    node.nodeSource = stringValue(object.value(QStringLiteral("node_source")));
    node.odev = stringValue(object.value(QStringLiteral("odev")));
    node.oport = intValue(object.value(QStringLiteral("oport")));
    node.pubload = intValue(object.value(QStringLiteral("pubload")));
    node.sid = intValue(object.value(QStringLiteral("sid")));
    node.sip = stringValue(object.value(QStringLiteral("sip")));
    node.udpingPort = intValue(object.value(QStringLiteral("udping_port")));
    node.isUserSelectedNode = boolValue(object.value(QStringLiteral("isUserSelectedNode")));
    // A missing key hands an undefined value to AccAreaInfo::fromJson, which passes it to
    // dictionaryValue like other input.
    node.areaListModel = AccAreaInfo::fromJson(object.value(QStringLiteral("areaListModel")));
    return node;
}

// Writes the area through its own toJSON, so the result can go straight back into fromJson. Two
// keys, areaListModel and isUserSelectedNode, are spelled like the fields, unlike the underscore
// style of host_type; the spelling must match on both sides.
QJsonObject AccNodeDetailModel::toJSON() const
{
    return {{QStringLiteral("host_type"), hostType},
            {QStringLiteral("name"), name},
            {QStringLiteral("node_area_cn"), nodeAreaCn},
            {QStringLiteral("node_area_en"), nodeAreaEn},
            {QStringLiteral("node_source"), nodeSource},
            {QStringLiteral("odev"), odev},
            {QStringLiteral("oport"), oport},
            {QStringLiteral("pubload"), pubload},
            {QStringLiteral("sid"), sid},
            {QStringLiteral("sip"), sip},
            {QStringLiteral("udping_port"), udpingPort},
            {QStringLiteral("areaListModel"), areaListModel.toJSON()},
            {QStringLiteral("isUserSelectedNode"), isUserSelectedNode}};
}
