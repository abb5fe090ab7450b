// Device and app descriptions; see CommonTool.h.
#include "CommonTool.h"

#include "Account/CredentialStore.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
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
    // The keyring's answer is waited for in an event loop, in which another caller may have made
    // the code already: there is one code per run.
    if (!m_deviceCode.isEmpty()) {
        return m_deviceCode;
    }
    if (stored && !stored->isEmpty()) {
        m_deviceCode = *stored;
        return m_deviceCode;
    }
    // A keyring that cannot store it would otherwise give every launch (and every reader) a new
    // device, and the service would count this machine many times over.
    const QString fallbackFile = m_config.dataPath + QStringLiteral("/deviceCode");
    QFile kept(fallbackFile);
    if (kept.open(QIODevice::ReadOnly)) {
        const QString code = QString::fromUtf8(kept.readAll()).trimmed();
        if (!QUuid::fromString(code).isNull()) {
            m_deviceCode = code;
            m_credentials.write(QStringLiteral("deviceCode"), m_deviceCode);
            return m_deviceCode;
        }
    }
    m_deviceCode = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!m_credentials.write(QStringLiteral("deviceCode"), m_deviceCode)) {
        QDir().mkpath(m_config.dataPath);
        // Written whole (a temporary file renamed over it): a kill meanwhile leaves the code before.
        QSaveFile out(fallbackFile);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(m_deviceCode.toUtf8());
            out.commit();
        }
    }
    return m_deviceCode;
}

QString CommonTool::userAgent()
{
    QString name = QSysInfo::productType();
    QString version = QSysInfo::productVersion();
    if (name.isEmpty() || name == QLatin1String("unknown")) {
        name = QStringLiteral("Linux");
    }
    if (version.isEmpty() || version == QLatin1String("unknown")) {
        version = QStringLiteral("version_unknown");
    }
    const QStringList parts{deviceModel(),       name,        version, m_config.channel, m_config.projectSegment,
                            m_config.appVersion, deviceCode()};
    return parts.join(QLatin1Char('/'));
}

namespace {

// True when the pattern's first match covers the whole text (lengths in UTF-16 units).
bool wholeTextMatches(const QString& pattern, const QString& text, QRegularExpression::PatternOptions options)
{
    const QRegularExpression expression(pattern, options);
    if (!expression.isValid()) {
        qWarning().noquote() << "正则表达式错误: " + expression.errorString();
        return false;
    }
    const QRegularExpressionMatch match = expression.match(text);
    return match.hasMatch() && match.capturedLength() == text.size();
}

} // namespace

bool CommonTool::isPunctuationOnly(const QString& text)
{
    return wholeTextMatches(QStringLiteral("^[\\p{P} $=+@￥<>|^\\t\\n\\r]+$"), text,
                            QRegularExpression::CaseInsensitiveOption);
}

bool CommonTool::hasDisallowedCharacters(const QString& text)
{
    // One character outside the accepted ranges; true only when that first match is the whole
    // text, so a longer text with such a character among others is searched for as it is.
    return wholeTextMatches(
        QStringLiteral("[^\\x{0020}-\\x{007E}\\x{00A0}-\\x{00BE}\\x{2E80}-\\x{A4CF}\\x{F900}-\\x{FAFF}"
                       "\\x{FE30}-\\x{FE4F}\\x{FF00}-\\x{FFEF}\\x{0080}-\\x{009F}\\x{2000}-\\x{201f}\\r\\n]"),
        text, QRegularExpression::NoPatternOption);
}
