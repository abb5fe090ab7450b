// Device and app descriptions; see CommonTool.h.
#include "CommonTool.h"

#include "Account/CredentialStore.h"
#include "JsonValue.h"

#include <QStringList>
#include <QSysInfo>
#include <QUuid>
#include <sys/utsname.h>

CommonTool::CommonTool(const AppConfig& config, CredentialStore& credentials)
    : m_config(config), m_credentials(credentials)
{
}

QString CommonTool::deviceModel()
{
    struct utsname name {};
    if (uname(&name) != 0) {
        return QSysInfo::currentCpuArchitecture();
    }
    return QString::fromUtf8(name.machine);
}

QString CommonTool::systemVersion()
{
    const QString product = QSysInfo::productType();
    const QString version = QSysInfo::productVersion();
    if (product.isEmpty() || product == QLatin1String("unknown") || version.isEmpty() ||
        version == QLatin1String("unknown")) {
        return QStringLiteral("Linux unknown");
    }
    return product + QLatin1Char(' ') + version;
}

QString CommonTool::deviceCode()
{
    if (!m_deviceCode.isEmpty()) {
        return m_deviceCode;
    }
    const std::optional<QString> stored = m_credentials.read(QStringLiteral("deviceCode"));
    if (stored && !stored->isEmpty()) {
        m_deviceCode = *stored;
        return m_deviceCode;
    }
    m_deviceCode = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_credentials.write(QStringLiteral("deviceCode"), m_deviceCode);
    return m_deviceCode;
}

QString CommonTool::userAgent()
{
    const QStringList parts{deviceModel(),    QSysInfo::productType(), QSysInfo::productVersion(),
                            m_config.channel, m_config.projectSegment, m_config.appVersion,
                            deviceCode()};
    return parts.join(QLatin1Char('/'));
}

QVariantMap CommonTool::dictionaryFromJsonString(const QByteArray& text)
{
    return Json::objectFromText(text).toVariantMap();
}
