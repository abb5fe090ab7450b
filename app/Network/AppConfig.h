// The app's configuration file: the service's hosts, the distribution channel, the fixed keys the
// service's formats need, and the paths the app writes to. One INI file; every key has a default.
#pragma once

#include <QByteArray>
#include <QString>

struct AppConfig {
    // Hosts (scheme, host and port, no trailing slash); every path of a request is appended as given.
    QString apiHost = QStringLiteral("https://api.quillmoor.example");
    QString webHost = QStringLiteral("https://www.quillmoor.example");
    QString reportHost = QStringLiteral("https://report.quillmoor.example");
    QString nodeHost = QStringLiteral("https://node.quillmoor.example");
    QString agreementsHost = QStringLiteral("https://agreement.quillmoor.example");
    QString website = QStringLiteral("https://www.quillmoor.example");
    QString customerServicePage = QStringLiteral("https://www.quillmoor.example/mac/service");

    QString channel;    // the distribution channel sent in the User-Agent and the update check
    QString appVersion; // the app's short version text
    QString projectSegment = QStringLiteral("Harrowby"); // the fixed middle word of the User-Agent

    // Keys fixed by the service's formats: the client configuration is encrypted with a key made
    // from this pass phrase, and the app log with this key and IV. Settings, so that a build can
    // change them without a code change.
    QString configPassPhrase = QStringLiteral("9D2B7A0C5E81F364");
    QByteArray logKey = QByteArrayLiteral("Xq7!mTz@Lr4#Nw2K");
    QByteArray logIv = QByteArrayLiteral("Hd9$Vk3pQa8&Zy5J");

    // Values the service's acceleration expects: the key of the encrypted split-flow rules and the
    // password of the start's fixed CN2 section.
    QString splitFlowKey = QStringLiteral("Mq3TzVn7RbLc2XwP");
    QString cn2Password = QStringLiteral("804917");

    // The helper: its service channel, the app's own copy of it with the fixed install script
    // (both root-owned, shipped with the app), and the root below which that script installs it
    // (read from the file only when the app runs as root; the script takes only "/" or a folder of
    // root's).
    QString helperSocket = QStringLiteral("/run/com.palvik.Quillmoor.helper.sock");
    QString helperCopy = QStringLiteral("/usr/local/lib/corvane/com.palvik.Quillmoor.helper");
    QString helperInstallScript = QStringLiteral("/usr/local/lib/corvane/install-helper.sh");
    QString helperInstallRoot = QStringLiteral("/");

    // PEM file of certificate authorities trusted besides the system's (empty: the system's only).
    QString extraCaFile;
    QString appGroupPath = QStringLiteral("/var/lib/group.Z4TQ81MXRP.com.ostrand.Quillmoor");
    QString dataPath; // the app's own folder (store, preferences)
    QString keychainService = QStringLiteral("Corvane");

    // Reads the file (missing keys keep their defaults); an empty path reads nothing.
    static AppConfig load(const QString& file);
    // The default configuration file: $CORVANE_CONFIG, else <config location>/Corvane/corvane.conf.
    static QString defaultFile();

    QString apiUrl(const QString& path) const { return apiHost + path; }
    QString webUrl(const QString& path) const { return webHost + path; }
    QString reportUrl(const QString& path) const { return reportHost + path; }
};
