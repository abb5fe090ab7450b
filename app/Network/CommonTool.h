// Device and app descriptions that every request and report carries: the User-Agent text, the
// persistent device code, the machine model and the system and app versions.
#pragma once

#include "AppConfig.h"

#include <QString>
#include <QVariantMap>

class CredentialStore;

class CommonTool {
public:
    CommonTool(const AppConfig& config, CredentialStore& credentials);

    // Machine model, product name, product version, channel, project segment, app version and
    // device code joined by "/"; never empty.
    QString userAgent();
    // The code kept in the keyring under "deviceCode"; made (a fresh UUID) and stored when missing.
    QString deviceCode();
    // The machine field of uname.
    static QString deviceModel();
    // Product name and version separated by one blank; "Linux unknown" when they cannot be read.
    static QString systemVersion();
    QString appVersion() const { return m_config.appVersion; }
    // JSON text in; the object, or an empty map when the text is not a JSON object.
    static QVariantMap dictionaryFromJsonString(const QByteArray& text);

private:
    const AppConfig& m_config;
    CredentialStore& m_credentials;
    QString m_deviceCode;
};
