// One advert of the service: the launch advert, the main window's corner banner and the screens'
// banners all use this record. Every field reads without failing: missing or mistyped keys give 0
// or the empty text.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

struct HomeBannerItemModel {
    qint64 id = 0;
    QString clientVersion;
    QString clientType;
    QString advTitle;
    qint64 advPriority = 0;
    QString advType;
    QString resourceURI;
    QString redirectURL;
    qint64 redirectType = 0;
    QString beginEffectTime;
    QString endEffectTime;
    QString addTime;
    QString remark;
    qint64 status = 0;
    qint64 showType = 0;
    qint64 resourceType = 0;
    QString resourceContent;
    QString display_condition;

    static HomeBannerItemModel fromJson(const QJsonValue& json);
    // The adverts of an advert answer: the first element of "data", its "advertise_data_list".
    static QList<HomeBannerItemModel> listFromAnswer(const QJsonValue& answer);
};
