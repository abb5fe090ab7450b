// Server models the store keeps as JSON text: a game, a game zone with its second-level zones, a
// relay node, and an application-acceleration node. Each reads from and writes to JSON without
// losing the keys it keeps.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

struct KVGameInfo {
    qint64 game_id = 0;
    QString game_name_cn;
    bool liked = false;     // set by the store
    qint64 dbSortIndex = 0; // set by the store
    QJsonObject raw;        // every key of the game list, kept for toJSON

    static KVGameInfo fromJson(const QJsonValue& json);
    QJsonObject toJSON() const;
};

struct GameZoneInfo {
    qint64 acct_id = 0;
    QString en_name;
    qint64 first_zone_id = 0;
    qint64 second_zone_id = 0;
    bool is_hot = false;
    QString name;
    QString firstName;
    QString zoneFlag; // the zone's area flag, sent with a start and matched in probe answers
    QList<GameZoneInfo> second_zone;
    int selectSecondIndex = 0;

    static GameZoneInfo fromJson(const QJsonValue& json);
    QJsonObject toJSON() const;
    // The chosen second-level zone, or this zone when none is chosen or the index is out of range.
    const GameZoneInfo& selectedZone() const;
};

struct KVNodeInfoModel {
    QJsonValue host_id;
    QJsonValue host_load;
    QString host_name;
    QJsonValue node_source;
    QList<qint64> ping_ports;
    QString public_ip;
    QJsonValue support_protocol;
    QJsonValue zone_type;
    QJsonValue nodeDelay;
    QJsonValue gameDelay;
    double addTime = 0; // seconds since 1970; 0 after fromJson

    static KVNodeInfoModel fromJson(const QJsonValue& json);
    QJsonObject toJSON() const;
};

struct AccAreaInfo {
    QString areaNameCn;
    bool isRecommend = false;
};

struct AccNodeDetailModel {
    QString sip;
    QString nodeAreaCn;
    bool isUserSelectedNode = false;
    AccAreaInfo areaListModel;
    QJsonObject raw;

    static AccNodeDetailModel fromJson(const QJsonValue& json);
};
