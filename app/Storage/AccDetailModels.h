// The acceleration detail of one game (answer of the acceleration-detail request of a game start):
// the engine's game profile, the split-flow flag and the process lists. Lenient reading as in
// GameModels.h; never written back.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

struct AccDetailExconfig {
    // The object at "custom_config" → "kvproxy_game_config", taken over unchanged; empty when that
    // value is missing or not an object.
    QJsonObject kvproxyGameConfig;
};

struct KVAccDetailInfo {
    AccDetailExconfig exconfig;
    QString split_flow_flag;
    QStringList non_game_process_name;
    QStringList process_name;

    static KVAccDetailInfo fromJson(const QJsonValue& json);
};
