// See HelperStandIn.h.
#include "HelperStandIn.h"

#include "AppTestPaths.h"
#include "Network/AppConfig.h"

#include <QDir>
#include <QFile>

namespace {
// Serves as the binary's file name and as the stem of both unit names, in the app's copy and below
// the install root alike.
const QString kName = QStringLiteral("com.palvik.Quillmoor.helper");

// Creates missing parent folders and replaces an existing file. A short write or a refused
// permission change counts as failure, just as a failed open does.
bool writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
           file.setPermissions(permissions);
}

// Mode 0755; kReadable below is 0644. Both are set explicitly, so the umask of the test run does
// not matter.
const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions kReadable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
} // namespace

HelperStandIn::HelperStandIn()
{
    // The app's copy of the helper: it only has to tell its version. Its units lie beside it.
    const QString app = m_dir.path() + QStringLiteral("/app/");
    // QTemporaryDir creates its folder for the owner alone; it is opened up so that a process of
    // another user can reach the socket and files inside.
    m_ok = QFile::setPermissions(m_dir.path(), kExecutable) &&
           writeFile(app + kName, "#!/bin/sh\necho 1.2.1\n", kExecutable) &&
           writeFile(app + QStringLiteral("systemd/") + kName + QStringLiteral(".socket"), "[Socket]\n", kReadable) &&
           writeFile(app + QStringLiteral("systemd/") + kName + QStringLiteral(".service"), "[Service]\n", kReadable);
    m_ok =
        m_ok && m_peer
                    .start({helperStandInScript(), QStringLiteral("--socket"), socketPath(), QStringLiteral("--folder"),
                            appGroupPath() + QStringLiteral("/kProxyConfigHelperMessage")},
                           "READY")
                    .has_value();
}

// Sets only the fields that concern the helper. HelperServerTest calls it before it makes the
// context from that configuration.
void HelperStandIn::configure(AppConfig& config) const
{
    config.helperSocket = socketPath();
    config.appGroupPath = appGroupPath();
    config.helperCopy = m_dir.path() + QStringLiteral("/app/") + kName;
    config.helperInstallScript = installScriptPath();
    config.helperInstallRoot = installRoot();
}

bool HelperStandIn::markInstalled() const
{
    // Unlike the app's copy, this script prints no version, and the units are empty. Calling it
    // again just rewrites the same files.
    return writeFile(installRoot() + QStringLiteral("/usr/local/libexec/") + kName, "#!/bin/sh\n", kExecutable) &&
           writeFile(installRoot() + QStringLiteral("/etc/systemd/system/") + kName + QStringLiteral(".socket"), "",
                     kReadable) &&
           writeFile(installRoot() + QStringLiteral("/etc/systemd/system/") + kName + QStringLiteral(".service"), "",
                     kReadable);
}

bool HelperStandIn::markNotInstalled() const
{
    // Removing a folder that does not exist succeeds, so this also returns true when nothing was
    // installed.
    return QDir(installRoot() + QStringLiteral("/usr")).removeRecursively() &&
           QDir(installRoot() + QStringLiteral("/etc")).removeRecursively();
}

void HelperStandIn::set(const QString& key, const QJsonValue& value)
{
    m_peer.command({{"cmd", "set"}, {"key", key}, {"value", value}});
}

void HelperStandIn::message(const QString& identifier, const QJsonValue& value)
{
    m_peer.command({{"cmd", "message"}, {"identifier", identifier}, {"value", value}});
}

QJsonArray HelperStandIn::calls()
{
    // A reply that is not an array becomes an empty one, so it looks the same as no calls.
    return m_peer.command({{"cmd", "calls"}}).toArray();
}

QJsonArray HelperStandIn::callsOf(const QString& method)
{
    QJsonArray matching;
    for (const QJsonValue& call : calls()) {
        if (call.toObject().value("method").toString() == method) {
            matching.append(call);
        }
    }
    return matching;
}

void HelperStandIn::drop()
{
    m_peer.command({{"cmd", "drop"}});
}

void HelperStandIn::raw(const QByteArray& bytes)
{
    // The command is JSON, which cannot hold arbitrary bytes, so they travel as hex: the two bytes
    // 00 and ff go as "00ff".
    m_peer.command({{"cmd", "raw"}, {"hex", QString::fromLatin1(bytes.toHex())}});
}

void HelperStandIn::clear()
{
    m_peer.command({{"cmd", "clear"}});
}
