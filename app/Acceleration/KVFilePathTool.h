// Paths in the folder shared with the helper (the counterpart of the app-group container).
#pragma once

#include <QDir>
#include <QString>

class KVFilePathTool {
public:
    explicit KVFilePathTool(QString appGroupPath) : m_appGroupPath(std::move(appGroupPath)) {}
    QString appGroupPath() const { return m_appGroupPath; }
    // appGroupPath + "/VPNLog", made with its parents when missing.
    QString logFilePath() const
    {
        const QString path = m_appGroupPath + QStringLiteral("/VPNLog");
        QDir().mkpath(path);
        return path;
    }

private:
    QString m_appGroupPath;
};
