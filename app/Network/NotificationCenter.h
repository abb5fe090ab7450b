// The app's in-process notifications (account state, forced sign-out, log upload): a name and an
// optional object, delivered synchronously on the posting thread to every observer.
#pragma once

#include <QObject>
#include <QVariant>

namespace Notification {
inline const QString LoginStateChange = QStringLiteral("kLoginStateChangeNotification");
inline const QString UserInfoUpdate = QStringLiteral("KNotificationUserInfoUpdate");
inline const QString ForceLogout = QStringLiteral("KNotificationForceLogout");
inline const QString LoginStatuOverTime = QStringLiteral("KNotificationLoginStatuOverTime");
inline const QString UploadVPNLog = QStringLiteral("kUploadVPNLogNotification");
inline const QString VPNStopMobClick = QStringLiteral("kVPNStopMobClickNotification");
} // namespace Notification

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void post(const QString& name, const QVariant& object = {}) { emit posted(name, object); }

signals:
    void posted(const QString& name, const QVariant& object);
};
