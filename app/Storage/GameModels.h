// The game as the web API's game lists deliver it, with its zones and the per-zone extra records.
// The same JSON is what the store keeps for a saved game and for the last chosen zone. Every key is
// read leniently (Network/JsonValue.h): a missing or mistyped key gives the empty text, 0, false or
// an empty list, so a model is always made.
#pragma once

#include "NodeModels.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

struct AccDetailZone_extra_infoServer_info {
    QString serverfirewall;
    QString servername;

    static AccDetailZone_extra_infoServer_info fromJson(const QJsonValue& json);
    QJsonObject toJSON() const;
};

// Extra information of one zone of a game; its acct_flag becomes the zone's zoneFlag.
struct AccDetailZone_extra_info {
    qint64 acct_id = 0;
    AccDetailZone_extra_infoServer_info server_info;
    QString split_flow_flag;
    QString time_zone;
    QString zone_flag;
    QString acct_flag;

    static AccDetailZone_extra_info fromJson(const QJsonValue& json);
    QJsonObject toJSON() const;
};

// One zone (server) of a game, possibly with second-level zones.
struct GameZoneInfo {
    qint64 acct_id = 0;
    QString en_name;
    qint64 first_zone_id = 0;
    qint64 second_zone_id = 0;
    qint64 is_hot = 0;
    QString name;
    QList<GameZoneInfo> second_zone;
    QString firstName; // of a second-level zone: its parent's name
    // Local state, never in JSON.
    bool unfold = false;       // the second-level list is open in the server table
    int selectSecondIndex = 0; // the chosen second-level zone
    QString zoneFlag;          // the game-delay area of the zone ("default": none computed)

    // Children get their parent's name as firstName, whatever their own JSON says.
    static GameZoneInfo fromJson(const QJsonValue& json);
    QJsonObject toJSON() const;
    // The chosen second-level zone, or this zone when it has none or the index is out of range.
    const GameZoneInfo& selectedZone() const;
    GameZoneInfo& selectedZone();
    // A copy through JSON: local state back at its defaults.
    GameZoneInfo deepCopy() const { return fromJson(toJSON()); }
};

// One game of the catalogue, of the user's games, or of the acceleration start.
struct KVGameInfo {
    qint64 game_id = 0;
    QString game_image_url;
    QString background_image; // key "background_image_url"
    QString logo_image;       // key "logo_image_url"
    QString game_name_en;
    QString game_name_cn;
    qint64 need_risk_control_limit = 0;
    QString online_time;
    QString plat_type;
    qint64 support_exclusive = 0;
    QString support_flag;
    QList<AccDetailZone_extra_info> zone_extra_info;
    QList<GameZoneInfo> zone_info;
    QString app_name; // key "package_name": the game's own application
    // Local, set by the store's readers only.
    bool liked = false;
    qint64 dbSortIndex = 0;

    // Reads the keys and gives every zone (or, for a zone with second-level zones, every
    // second-level zone) the acct_flag of the first extra record with its acct_id as zoneFlag.
    static KVGameInfo fromJson(const QJsonValue& json);
    // Exactly the keyed fields, from their current values: never a key the game was read with and
    // does not know, never the local fields.
    QJsonObject toJSON() const;
    // The acct_flag of the first extra record of the zone id; empty when none.
    QString acctFlagOf(qint64 acctId) const;
};
