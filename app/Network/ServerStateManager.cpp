// Launch-time configuration, server clock and sign-in re-checks; see ServerStateManager.h.
#include "ServerStateManager.h"

#include "Acceleration/TextCrypto.h"
#include "Account/CVUserManager.h"
#include "JsonValue.h"
#include "NetworkManager.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLoggingCategory>

// Keeps three pieces of launch state current through the network manager: client configuration,
// clock offset and sign-in. The configuration is taken from the settings first and replaced when a
// decrypted answer arrives, which is then stored for the next launch. The clock offset comes from
// a separate request that repeats itself on failure, while sign-in checks are handed to the user
// manager.
Q_LOGGING_CATEGORY(lcServerState, "corvane.serverstate")

namespace {
const QString ConfigCacheKey = QStringLiteral("kGlobalConfigCacheInfo");
} // namespace

CVGlobalConfigModel CVGlobalConfigModel::fromDictionary(const QVariantMap& dictionary)
{
    return {dictionary.value(QStringLiteral("TLS_SNI")).toString()};
}

// The first 16 hex digits of the MD5 text serve as the 16 key bytes AES-128 needs. A value that
// fails to decrypt keeps its key in the result.
QVariantMap CVGlobalConfigModel::decrypt(const QJsonObject& body, const QString& passPhrase)
{
    // The service encrypts each value under this key; it is the same for every installation.
    const QString key = TextCrypto::md5Hex(passPhrase).left(16);
    QVariantMap decrypted;
    for (auto it = body.begin(); it != body.end(); ++it) {
        QString plain = TextCrypto::aes128DecryptWithKey(Json::stringValue(it.value()), key).value_or(QString());
        // Removes NUL characters wherever they stand, so zero padding does not end up in the
        // stored text.
        plain.remove(QChar(u'\0'));
        decrypted.insert(it.key(), plain);
    }
    return decrypted;
}

ServerStateManager::ServerStateManager(NetworkManager& network, CVUserManager& users, QSettings& defaults,
                                       QObject* parent)
    : QObject(parent), m_network(network), m_users(users), m_defaults(defaults),
      m_now([]() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; })
{
}

void ServerStateManager::loadClientConfig()
{
    const QVariant cached = m_defaults.value(ConfigCacheKey);
    // The cache holds values that are already decrypted, so they are used directly. With nothing
    // cached, the configuration stays unset until an answer succeeds.
    if (cached.typeId() == QMetaType::QVariantMap) {
        m_config = CVGlobalConfigModel::fromDictionary(cached.toMap());
    }
    m_network.request(HttpMethod::Get, m_network.config().apiUrl(QStringLiteral("/api/common_bll/v1/client/config")),
                      {{QStringLiteral("client_type"), QStringLiteral("MAC")},
                       {QStringLiteral("client_version"), m_network.config().appVersion},
                       {QStringLiteral("crypto_method"), QStringLiteral("AES-ECB")}},
                      {}, [this](const ApiResponse& answer) { applyClientConfig(answer); });
}

void ServerStateManager::applyClientConfig(const ApiResponse& answer)
{
    // A failed refresh leaves both the current configuration and the cache untouched.
    if (!answer.success) {
        return;
    }
    const QVariantMap decrypted =
        CVGlobalConfigModel::decrypt(answer.result.toObject(), m_network.config().configPassPhrase);
    m_config = CVGlobalConfigModel::fromDictionary(decrypted);
    m_defaults.setValue(ConfigCacheKey, decrypted);
    m_defaults.sync();
}

void ServerStateManager::requestServerTime(int retries)
{
    // The completion is held by the network manager and may run after this object is gone; the
    // guarded pointer turns null then, and the answer is ignored.
    QPointer<QObject> owner(this);
    m_network.request(HttpMethod::Get,
                      m_network.config().apiUrl(QStringLiteral("/api/common_bll/v1/external/ntp_time")), {}, {},
                      [this, retries, owner](const ApiResponse& answer) {
                          if (owner) {
                              parseServerTime(answer, retries, owner);
                          }
                      });
}

void ServerStateManager::parseServerTime(const ApiResponse& answer, int retries, QPointer<QObject> owner)
{
    if (answer.success) {
        const QJsonValue timestamp = answer.result.toObject().value(QStringLiteral("timestamp"));
        if (timestamp.isDouble()) {
            const double serverSeconds = timestamp.toDouble();
            qCInfo(lcServerState) << serverSeconds;
            // With 1000 from the service and 990 locally the offset is 10. The time the answer
            // spent travelling is not deducted.
            m_offset = serverSeconds - m_now();
        }
        // A successful answer without a numeric timestamp also ends here: the old offset stays and
        // no retry follows.
        return;
    }
    // Starting with 2 retries gives at most three requests, sent with 2, 1 and 0 remaining.
    if (retries >= 1 && owner) {
        requestServerTime(retries - 1);
    }
}

void ServerStateManager::recheckLoginOnLaunch()
{
    if (!m_users.isSignedIn()) {
        return;
    }
    m_users.requestLoginStatus(m_users.state().userInfo->login_credential, {});
}

void ServerStateManager::recheckLoginStatus(const QString& eventName)
{
    if (eventName == QLatin1String("FORCE_OFFLINE") && m_users.isSignedIn()) {
        recheckLoginOnLaunch();
    }
    // Emitted for other events and when signed out too; it does not mean that a request was sent.
    emit loginRecheckDecided(eventName);
}
