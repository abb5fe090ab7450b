// The sign-in page's device-limit message: the account and the devices signed in to it.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

struct DeviceOverLimitDeviceModel {
    QString system_type;   // shown as the device's name
    QString terminal_code; // sent when signing the device out
    qint64 login_time = 0; // seconds since 1970
    static DeviceOverLimitDeviceModel fromJson(const QJsonValue& json);
};

struct DeviceOverLimitModel {
    qint64 kicks_count = 0;
    QString open_id;
    QString member_name;
    QList<DeviceOverLimitDeviceModel> data;
    static DeviceOverLimitModel fromJson(const QJsonValue& json);
};
