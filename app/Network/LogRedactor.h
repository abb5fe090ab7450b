// Keeps credentials, passwords and tokens out of the app log: the log is uploaded to the service and
// read by support staff, so a line must never carry a secret that lets its reader act as the user.
#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace LogRedactor {

inline const QString Mask = QStringLiteral("***");

// True for a key whose value is a secret (credential, password, pwd, token, secret; any case).
bool isSecretKey(const QString& key);
// The value with every secret-keyed member, at any depth, replaced by the mask.
QJsonValue redactJson(const QJsonValue& value);
QVariantMap redactMap(const QVariantMap& map);
// The URL with the values of secret-keyed query items masked.
QString redactUrl(const QString& url);
// Masks "key": "value", key=value and key: value forms of secret keys in free text.
QString redactText(const QString& text);

} // namespace LogRedactor
