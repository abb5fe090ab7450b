// Relay nodes and areas as the web API delivers them: a game zone's node (KVNodeInfoModel) and the
// application screen's areas and nodes (AccAreaInfo, AccAreaListInfoModel, AccNodeDetailModel).
// Lenient reading as in GameModels.h; toJSON writes back exactly the keys init reads.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// One relay node of a game zone.
struct KVNodeInfoModel {
    qint64 host_id = 0;
    qint64 host_load = 0;
    QString host_name;
    QString node_source; // "fix": a fixed node, ranked ahead of the others
    QList<qint64> ping_ports;
    QString public_ip; // nodes are told apart by it
    QString support_protocol;
    QString zone_type;
    // Measured, never in JSON, in milliseconds (fractional: a near node answers in less than one):
    // delay to the node, and that plus the node's delay to the game area.
    std::optional<double> nodeDelay;
    std::optional<double> gameDelay;
    double addTime = 0; // seconds since 1970 at which the node joined its zone's history

    static KVNodeInfoModel fromJson(const QJsonValue& json);
    QJsonObject toJSON() const;
};

// The game id under which applications are accelerated (the application pseudo game).
inline constexpr qint64 kAppAccGameId = 655;

// One acceleration area of the application screen.
struct AccAreaInfo {
    QString areaNameCn;
    QString areaNameEn; // the area key of node requests and comparisons
    bool isRecommend = false;
    qint64 zone_id = 0;
    qint64 gameId = kAppAccGameId; // never read from JSON

    static AccAreaInfo fromJson(const QJsonValue& json);
    QJsonObject toJSON() const;
};

struct AccAreaListInfoModel {
    QList<AccAreaInfo> gameServerList;
    QString recommendArea;
    QString recommendAreaCn;

    static AccAreaListInfoModel fromJson(const QJsonValue& json);
};

// One relay node offered for application acceleration, also the app's cached copies of it.
struct AccNodeDetailModel {
    QString hostType;
    QString name;
    QString nodeAreaCn;
    QString nodeAreaEn;
    QString nodeSource;
    QString odev;
    qint64 oport = 0;
    qint64 pubload = 0;
    qint64 sid = 0;
    QString sip;           // the node's address
    qint64 udpingPort = 0; // the node's probe port
    bool isUserSelectedNode = false;
    std::optional<double> delay; // measured, never in JSON (milliseconds, fractional)
    AccAreaInfo areaListModel;

    static AccNodeDetailModel fromJson(const QJsonValue& json);
    QJsonObject toJSON() const;
};
