// See AppVersionInfo.h.
#include "AppVersionInfo.h"

#include "JsonValue.h"

#include <QJsonObject>
#include <QStringList>
#include <QUrl>

// Copies a version record from JSON into a plain struct and provides two independent checks, one
// ordering dotted version numbers and one vetting a link. Reading the record applies neither
// check, so a caller has to run them on the fields itself.
AppVersionInfo AppVersionInfo::fromJson(const QJsonValue& json)
{
    const QJsonObject o = Json::dictionaryValue(json);
    AppVersionInfo info;
    info.id = Json::intValue(o.value(QStringLiteral("id")));
    info.app_version = Json::stringValue(o.value(QStringLiteral("app_version")));
    info.install_file_link = Json::stringValue(o.value(QStringLiteral("install_file_link")));
    info.ios_file_link = Json::stringValue(o.value(QStringLiteral("ios_file_link")));
    info.is_online = Json::boolValue(o.value(QStringLiteral("is_online")));
    info.update_log = Json::stringValue(o.value(QStringLiteral("update_log")));
    info.target_size = Json::stringValue(o.value(QStringLiteral("target_size")));
    info.md5_key = Json::stringValue(o.value(QStringLiteral("md5_key")));
    info.remind_update = Json::boolValue(o.value(QStringLiteral("remind_update")));
    info.constraint = Json::boolValue(o.value(QStringLiteral("constraint")));
    return info;
}

namespace VersionCompare {

static qint64 partValue(const QStringList& parts, qsizetype index)
{
    // A missing part counts as 0, which makes "1.2" and "1.2.0" equal.
    if (index >= parts.size()) {
        return 0;
    }
    bool ok = false;
    const qint64 value = parts.at(index).trimmed().toLongLong(&ok); // accepts a leading sign
    // Text that is no number, or one too large for 64 bits, also counts as 0, so "1.3b" ranks
    // below "1.3".
    return ok ? value : 0;
}

bool isNewer(const QString& serverVersion, const QString& installedVersion)
{
    if (serverVersion.trimmed().isEmpty()) {
        return false;
    }
    const QStringList server = serverVersion.split(QLatin1Char('.'));
    const QStringList installed = installedVersion.split(QLatin1Char('.'));
    const qsizetype count = std::max(server.size(), installed.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 a = partValue(server, i);
        const qint64 b = partValue(installed, i);
        // The first differing part decides, compared as a number: "1.10.0" is newer than "1.9.9"
        // because 10 > 9, though plain text order would say the opposite.
        if (a != b) {
            return a > b;
        }
    }
    return false;
}

} // namespace VersionCompare

bool isOpenableUpdateLink(const QString& link)
{
    // Strict mode rejects malformed text that the default mode would try to repair. QUrl
    // lower-cases the scheme, so "HTTPS" passes the comparison below too, while a link with no
    // host fails.
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !url.host().isEmpty();
}
