// The network work of a launch: the client configuration (cached, then refreshed and decrypted),
// the offset of the service's clock, and the re-checks of the stored sign-in (at launch, and when
// the helper reports that the service forced this device offline).
#pragma once

#include "ApiTypes.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QVariantMap>
#include <functional>
#include <optional>

class CVUserManager;
class NetworkManager;

struct CVGlobalConfigModel {
    QString TLS_SNI; // JSON text of a list of host names handed to the helper
    static CVGlobalConfigModel fromDictionary(const QVariantMap& dictionary);
    // The client configuration answer's values, each decrypted under the key made from the pass
    // phrase (a value that does not decrypt becomes empty text). Pure.
    static QVariantMap decrypt(const QJsonObject& body, const QString& passPhrase);
};

class ServerStateManager : public QObject {
    Q_OBJECT
public:
    ServerStateManager(NetworkManager& network, CVUserManager& users, QSettings& defaults, QObject* parent = nullptr);

    const std::optional<CVGlobalConfigModel>& currentConfig() const { return m_config; }
    // Service time minus local time, in seconds; 0 until the first answer.
    double serverTimeOffset() const { return m_offset; }

    void loadClientConfig();
    void applyClientConfig(const ApiResponse& answer);
    // Asks for the server time; a failed answer is asked again while retries remain.
    void requestServerTime(int retries);
    void parseServerTime(const ApiResponse& answer, int retries, QPointer<QObject> owner);
    void recheckLoginOnLaunch();
    void recheckLoginStatus(const QString& eventName);
    // The local clock in seconds since 1970 (replaceable for tests).
    void setClock(std::function<double()> now) { m_now = std::move(now); }

signals:
    // A helper event was weighed for a login re-check (the request, if one was due, is sent).
    void loginRecheckDecided(const QString& eventName);

private:
    NetworkManager& m_network;
    CVUserManager& m_users;
    QSettings& m_defaults;
    std::optional<CVGlobalConfigModel> m_config;
    double m_offset = 0;
    std::function<double()> m_now;
};
