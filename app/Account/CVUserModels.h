// The signed-in user's models as the web API and the sign-in page deliver them; every field keeps
// its snake_case JSON key and a missing key gives empty text or false.
#pragma once

#include <QJsonValue>
#include <QString>

struct CVThirdPartBindBaseModel {
    bool is_bind = false;
    QString nickname;
    static CVThirdPartBindBaseModel fromJson(const QJsonValue& json);
};

struct CVThirdPartBindInfoModel {
    CVThirdPartBindBaseModel apple;
    CVThirdPartBindBaseModel facebook;
    CVThirdPartBindBaseModel google;
    CVThirdPartBindBaseModel wx;
    static CVThirdPartBindInfoModel fromJson(const QJsonValue& json);
};

struct CVUserInfo {
    QString email;
    QString login_credential;
    QString member_name;
    QString mobile;
    QString uid;
    QString user_type;
    CVThirdPartBindInfoModel third_bind_info;
    static CVUserInfo fromJson(const QJsonValue& json);
};

struct CVUserRealNameInfo {
    bool in_ip_limit_area = false;
    bool certificated = false;
    static CVUserRealNameInfo fromJson(const QJsonValue& json);
    // Verification is required: inside the limited area and not yet verified.
    bool verificationRequired() const { return in_ip_limit_area && !certificated; }
};

struct CVUserExpandInfo {
    QString icon_url;
    QString nickname;
    static CVUserExpandInfo fromJson(const QJsonValue& json);
};
