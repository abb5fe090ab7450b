// Device and app descriptions that every request and report carries (the User-Agent text, the
// persistent device code, the machine model and the system and app versions), the search's keyword
// checks and the lookup of other installed applications.
#pragma once

#include "AppConfig.h"

#include <QString>
#include <QStringList>
#include <optional>

class CredentialStore;

class CommonTool {
public:
    CommonTool(const AppConfig& config, CredentialStore& credentials);

    // Machine model, product name, product version, channel, project segment, app version and
    // device code joined by "/"; never empty.
    QString userAgent();
    // The code kept in the keyring under "deviceCode"; made (a fresh UUID) and stored when missing.
    // Without a working keyring it is kept in the app's data folder instead (it is no secret: every
    // request carries it), so that it stays the same across launches.
    QString deviceCode();
    // The machine field of uname.
    static QString deviceModel();
    // Product name and version separated by one blank; "Linux unknown" when they cannot be read.
    static QString systemVersion();
    QString appVersion() const { return m_config.appVersion; }

    // The search's keyword checks (a keyword either holds is not sent): made only of punctuation,
    // blanks and a few symbols (the empty text is not); a single character outside the letters,
    // CJK and punctuation ranges the service takes (a longer text with one among others is not).
    static bool isPunctuationOnly(const QString& text);
    static bool hasDisallowedCharacters(const QString& text);

    // Other installed applications, by their desktop-entry id ("org.example.Game"): the entry's
    // path (none when no such application is installed or the id could leave the applications
    // folders), whether one is installed, and starting it (false when there is none or it cannot
    // be started). CommonToolApplications.cpp.
    static std::optional<QString> desktopEntry(const QString& appId);
    static bool isAppInstalled(const QString& appId);
    static bool openApp(const QString& appId);
    // The command of an Exec line: its arguments with field codes (%f, %U, ...) dropped.
    static QStringList execArguments(const QString& execLine);

private:
    const AppConfig& m_config;
    CredentialStore& m_credentials;
    QString m_deviceCode;
};
