// Loading of the configuration file; see AppConfig.h.
#include "AppConfig.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <unistd.h>

#ifndef CORVANE_VERSION
// Builds the configuration in layers: the struct's own defaults, then the version and data folder
// worked out here, then whatever the INI file names. Each lookup passes the field's present value
// as its fallback, so the earlier layers must be in place before the file is read. This macro
// supplies the version only when the build has not defined one.
#define CORVANE_VERSION "1.0.0"
#endif

QString AppConfig::defaultFile()
{
    const QString fromEnvironment = qEnvironmentVariable("CORVANE_CONFIG");
    // A variable that is set but empty counts as unset.
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Corvane/corvane.conf");
}

static QString trimmedHost(const QString& host)
{
    // Spaces go first, since one after the last slash would hide it from the loop: " host// "
    // becomes "host", and an appended "/path" then gives a single slash.
    QString result = host.trimmed();
    while (result.endsWith(QLatin1Char('/'))) {
        result.chop(1);
    }
    return result;
}

AppConfig AppConfig::load(const QString& file)
{
    AppConfig config;
    // Set ahead of the early return, so that an empty path still yields a version and a data
    // folder.
    config.appVersion = QStringLiteral(CORVANE_VERSION);
    config.dataPath =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Corvane");
    if (file.isEmpty()) {
        return config;
    }
    QSettings settings(file, QSettings::IniFormat);
    const auto text = [&settings](const char* key, const QString& fallback) {
        // The fallback covers only a missing key; a key present with no value overrides the
        // default with empty text. QSettings reads an unquoted comma as a list separator, and such
        // a list turns into empty text here, so values with commas need quotes in the file.
        return settings.value(QLatin1String(key), fallback).toString();
    };
    config.apiHost = trimmedHost(text("hosts/api", config.apiHost));
    config.webHost = trimmedHost(text("hosts/web", config.webHost));
    config.reportHost = trimmedHost(text("hosts/report", config.reportHost));
    config.nodeHost = trimmedHost(text("hosts/node", config.nodeHost));
    config.agreementsHost = trimmedHost(text("hosts/agreements", config.agreementsHost));
    // This and the next value are taken as written, so a trailing slash stays.
    config.website = text("hosts/website", config.website);
    config.customerServicePage = text("hosts/customerServicePage", config.customerServicePage);
    config.channel = text("app/TQAppChannel", config.channel);
    config.appVersion = text("app/version", config.appVersion);
    config.configPassPhrase = text("keys/configPassPhrase", config.configPassPhrase);
    // The lookup works on text, so the byte keys pass through UTF-8 both ways; the default is
    // plain ASCII and comes back unchanged.
    config.logKey = text("keys/logKey", QString::fromUtf8(config.logKey)).toUtf8();
    config.logIv = text("keys/logIv", QString::fromUtf8(config.logIv)).toUtf8();
    config.splitFlowKey = text("keys/splitFlowKey", config.splitFlowKey);
    config.cn2Password = text("keys/cn2Password", config.cn2Password);
    config.helperSocket = text("helper/socket", config.helperSocket);
    config.helperCopy = text("helper/copy", config.helperCopy);
    config.helperInstallScript = text("helper/installScript", config.helperInstallScript);
    // Where the helper is installed as root is never the user's to choose: their file names another
    // root only for an app that runs as root itself (the demonstration), which crosses no boundary.
    if (::geteuid() == 0) {
        config.helperInstallRoot = text("helper/installRoot", config.helperInstallRoot);
    }
    config.extraCaFile = text("tls/extraCaFile", config.extraCaFile);
    config.appGroupPath = text("paths/appGroup", config.appGroupPath);
    config.dataPath = text("paths/data", config.dataPath);
    config.keychainService = text("keychain/service", config.keychainService);
    return config;
}
