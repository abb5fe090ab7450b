// Models of the catalogue screens: a category or platform segment of the game store, and an
// application the service accelerates. Lenient reading as in GameModels.h.
#pragma once

#include <QJsonValue>
#include <QStringList>

struct KVAllFGameSegmentModel {
    QString tag_name;
    QString tag_icon;
    qint64 tag_id = 0;
    qint64 tag_type = 0; // 0 category, 1 platform
    bool sort_type = false;
    bool isSelected = false; // local
    bool isPlatform = false; // local: the bar's platform item

    static KVAllFGameSegmentModel fromJson(const QJsonValue& json);
};

struct SupportAccAppInfo {
    QString app_icon;
    QString app_name;
    QString app_package_name; // how the installed application is found and opened
    QString app_store_link;
    QString app_terminal;
    QString app_type;
    QStringList other_package_name;

    static SupportAccAppInfo fromJson(const QJsonValue& json);
};
