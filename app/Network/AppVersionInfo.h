// The update check's answer, and the rules that judge it: whether the server's version is newer
// than the installed one, and whether its download link may be opened.
#pragma once

#include <QJsonValue>
#include <QString>

struct AppVersionInfo {
    qint64 id = 0;
    QString app_version;
    QString install_file_link;
    QString ios_file_link;
    bool is_online = false;
    QString update_log;
    QString target_size;
    QString md5_key;
    bool remind_update = false;
    bool constraint = false; // a forced update

    static AppVersionInfo fromJson(const QJsonValue& json);
};

namespace VersionCompare {

// Dotted versions compared number by number (a part that is not a number counts as 0, a missing
// part as 0): "2.3.10" is newer than "2.3.4", "2.4" newer than "2.3.4", "2.3" not newer than
// "2.3.0". An empty server version is never newer.
bool isNewer(const QString& serverVersion, const QString& installedVersion);

} // namespace VersionCompare

// True only for an absolute web link (https or http) with a host: the update window hands nothing
// else to the desktop (no file, script or other program's link), while a forced update always has
// its download page to go to.
bool isOpenableUpdateLink(const QString& link);
