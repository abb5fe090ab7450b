// Paths in the folder shared with the helper (the counterpart of the app-group container).
#pragma once

#include <QDir>
#include <QString>

class KVFilePathTool {
public:
    explicit KVFilePathTool(QString appGroupPath) : m_appGroupPath(std::move(appGroupPath)) {}
    QString appGroupPath() const { return m_appGroupPath; }
    // Folders, each made with its parents when missing.
    QString logFilePath() const { return madeFolder(QStringLiteral("VPNLog")); }
    QString netCheckPath() const { return madeFolder(QStringLiteral("NetCheck")); }
    QString vpnConfigSaveDir() const { return madeFolder(QStringLiteral("VPNConfigs")); }
    // Files; nothing is made.
    QString blackRoutesPath() const { return inGroup(QStringLiteral("blackRoutes.plist")); }
    QString whiteRoutesPath() const { return inGroup(QStringLiteral("whiteRoutes.plist")); }
    QString matchDomainsPath() const { return inGroup(QStringLiteral("matchDomain.plist")); }
    QString vpnConfigSavePath() const { return inGroup(QStringLiteral("vpnConfigFile.plist")); }
    QString getFullVpnConfigPathWithName(const QString& name) const { return vpnConfigSaveDir() + u'/' + name; }

private:
    QString inGroup(const QString& name) const { return m_appGroupPath + u'/' + name; }
    QString madeFolder(const QString& name) const
    {
        const QString path = inGroup(name);
        QDir().mkpath(path);
        return path;
    }

    QString m_appGroupPath;
};
