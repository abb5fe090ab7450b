// The operation data a start screen shows beside its controls: notices, news entries and banners,
// plain value records read leniently from the web API's answers (never written back).
#pragma once

#include <QJsonValue>
#include <QString>

// "NO_REDIRECT" or an empty target: the entry leads nowhere.
bool leadsSomewhere(const QString& redirectWay, const QString& redirectContent);

struct NoticeDataInfo {
    qint64 after_acct = 0; // 1: shown only while the game is accelerated
    QString jump_way;
    QString notice_begin_time;
    qint64 notice_client_type = 0;
    QString notice_end_time;
    qint64 notice_id = 0;
    QString notice_title;
    qint64 notice_type = 0;
    QString notify_app_type;
    qint64 prior = 0;
    QString redirect_content;
    qint64 redirect_type = 0;
    QString redirect_url;
    QString redirect_way;

    static NoticeDataInfo fromJson(const QJsonValue& json);
    bool operator==(const NoticeDataInfo&) const = default;
};

struct NewsDataInfo {
    QString create_at;
    qint64 game_id = 0;
    QString image;
    QString jump_content;
    QString jump_way;
    QString name;
    qint64 operation_position_id = 0;
    qint64 sort_number = 0;
    QString subtitle;
    QString title;
    QString redirect_content;
    QString redirect_way;

    static NewsDataInfo fromJson(const QJsonValue& json);
    bool operator==(const NewsDataInfo&) const = default;
};

struct BannerDataInfo {
    QString create_at;
    qint64 game_id = 0;
    qint64 id = 0;
    QString image;
    qint64 index = 0;
    QString jump_content;
    QString jump_way;
    QString name;
    QString redirect_content;
    QString redirect_way;

    // Keys of the same names as the fields.
    static BannerDataInfo fromJson(const QJsonValue& json);
};
