// See HelperInstaller.h.
#include "HelperInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

// Finds out whether the helper is installed, reads the version of the app's own copy and runs the
// install script with root's rights. Before either file is run, trustedFile() requires that only
// root can change it and the folders leading to it. Both runs are asynchronous: a QProcess owned
// by the installer reports through several signals, and a shared `done` flag lets the first of
// them call the completion. Refusals found before the process starts call the completion directly,
// inside the call itself, so callers must be ready for both.
Q_LOGGING_CATEGORY(lcInstaller, "corvane.helper.install")

namespace {
const QString kHelperName = QStringLiteral("com.palvik.Quillmoor.helper");
constexpr int kVersionTimeoutMs = 5000;

// Removing the root's trailing slashes keeps the joint single: "/" becomes empty and gives
// "/usr/...", and "/tmp/r//" gives "/tmp/r/usr/...". `path` has to begin with a slash.
QString underRoot(const QString& root, const QString& path)
{
    QString base = root;
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base + path;
}
} // namespace

HelperInstaller::HelperInstaller(const AppConfig& config, QObject* parent) : QObject(parent), m_config(config)
{
}

QString HelperInstaller::installedHelperPath() const
{
    return underRoot(m_config.helperInstallRoot, QStringLiteral("/usr/local/libexec/") + kHelperName);
}

// All three files are required, so an installation that was cut short counts as none. Only their
// presence is tested, not their version or whether the units are enabled.
bool HelperInstaller::isInstalled() const
{
    const QString units = underRoot(m_config.helperInstallRoot, QStringLiteral("/etc/systemd/system/") + kHelperName);
    return QFileInfo::exists(installedHelperPath()) && QFileInfo::exists(units + QStringLiteral(".socket")) &&
           QFileInfo::exists(units + QStringLiteral(".service"));
}

QString HelperInstaller::enableCommand()
{
    // Both %1 places are filled by the one arg() call, so the command names the socket and the
    // service unit.
    return QStringLiteral("sudo systemctl unmask %1.socket %1.service").arg(kHelperName);
}

// Climbs from the file to "/" and succeeds only if every step passes. On refusal `why` receives
// the reason, so it must not be null; on success it is left as it was.
bool HelperInstaller::trustedFile(const QString& path, QString* why)
{
    // The links are resolved first and every folder of the real path is checked: a path that only
    // passes through root's folders by name (a link, "..", a process's open file under /proc)
    // says nothing about who can change what it leads to.
    QString current = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath() returns an empty string for a path that does not exist, including a link
    // whose target is gone.
    if (current.isEmpty()) {
        *why = path + QStringLiteral(" does not exist");
        return false;
    }
    // The comparison includes the slash, so a folder such as /process is not caught by it.
    if (current == QStringLiteral("/proc") || current.startsWith(QStringLiteral("/proc/"))) {
        *why = path + QStringLiteral(" leads into /proc");
        return false;
    }
    while (true) {
        struct stat info {};
        // lstat() looks at the entry itself. The path is already resolved, so a link found here
        // has appeared since; on Linux it shows mode 0777 and is refused below.
        if (::lstat(QFile::encodeName(current).constData(), &info) != 0) {
            *why = current + QStringLiteral(" does not exist");
            return false;
        }
        // Examples for entries owned by root: 0755 passes, 0775 is refused for its group bit, and
        // a folder with 1777 passes through the sticky exception. An entry of any other owner is
        // refused whatever its mode, since an owner can change the mode.
        if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            // A sticky folder writable by all (/tmp) still lets nobody replace root's files in it.
            const bool stickyFolder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
            if (!stickyFolder) {
                *why = current + QStringLiteral(" may be changed by users other than root");
                return false;
            }
        }
        if (current == QStringLiteral("/")) {
            return true;
        }
        // Each round goes up one folder, as from /usr/bin to /usr to "/", so the loop ends at the
        // root, which is itself checked before success is returned.
        current = QFileInfo(current).absolutePath();
    }
}

// The completion gets nothing if the copy is refused, does not start, exits with an error, prints
// nothing or takes longer than kVersionTimeoutMs.
void HelperInstaller::readCopyVersion(std::function<void(const std::optional<QString>&)> completion)
{
    QString why;
    if (!trustedFile(m_config.helperCopy, &why)) {
        qCWarning(lcInstaller).noquote() << "the app's copy of the helper is not used:" << why;
        completion(std::nullopt);
        return;
    }
    auto* process = new QProcess(this);
    // Held by a shared pointer because the handlers each have their own copy of `finish` and must
    // see the same flag.
    auto done = std::make_shared<bool>(false);
    const auto finish = [process, done, completion](const std::optional<QString>& version) {
        if (std::exchange(*done, true)) {
            return;
        }
        // Deleted later, not now: this runs inside a signal of the process or its timer.
        process->deleteLater();
        completion(version);
    };
    connect(process, &QProcess::finished, this, [process, finish](int code, QProcess::ExitStatus status) {
        const QString version = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
        finish(status == QProcess::NormalExit && code == 0 && !version.isEmpty() ? std::optional<QString>(version)
                                                                                 : std::nullopt);
    });
    connect(process, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError error) {
        // Only a failed start is handled here, because no finished signal follows it. A crash also
        // arrives through finished, where the exit status turns it into no version.
        if (error == QProcess::FailedToStart) {
            finish(std::nullopt);
        }
    });
    // The process is the timer's context, so a run that ended and was deleted takes its timer with
    // it. After kill() the flag is set at once, and a finished signal that still arrives does
    // nothing.
    QTimer::singleShot(kVersionTimeoutMs, process, [process, finish] {
        process->kill();
        finish(std::nullopt);
    });
    process->start(m_config.helperCopy, {QStringLiteral("--version")});
}

void HelperInstaller::install(Completion completion)
{
    // What is missing is said with where it was looked for (an app run from its build folder has
    // neither: both come with the app's installation).
    if (!QFileInfo::exists(m_config.helperInstallScript)) {
        completion(Outcome::failed, QCoreApplication::translate("HelperInstaller", "没有找到加速服务的安装脚本 %1")
                                        .arg(m_config.helperInstallScript));
        return;
    }
    if (!QFileInfo::exists(m_config.helperCopy)) {
        completion(Outcome::failed,
                   QCoreApplication::translate("HelperInstaller", "没有找到加速服务程序 %1").arg(m_config.helperCopy));
        return;
    }
    QString why;
    // The script is tested first and a refusal skips the second test, so `why` holds the reason
    // for the file that failed.
    if (!trustedFile(m_config.helperInstallScript, &why) || !trustedFile(m_config.helperCopy, &why)) {
        qCWarning(lcInstaller).noquote() << "installation refused:" << why;
        completion(Outcome::failed, why);
        return;
    }
    // The resolved paths that were checked are the ones handed on.
    QString program = QFileInfo(m_config.helperInstallScript).canonicalFilePath();
    QStringList arguments{QFileInfo(m_config.helperCopy).canonicalFilePath(), m_config.helperInstallRoot};
    // As root the script is run directly with the copy and the install root. Otherwise pkexec
    // becomes the program and the script its first argument: pkexec, script, copy, root.
    if (::geteuid() != 0) {
        arguments.prepend(program);
        program = QStringLiteral("pkexec");
    }
    auto* process = new QProcess(this);
    // Puts the script's error output into the same text as its normal output, so the message
    // passed on contains both.
    process->setProcessChannelMode(QProcess::MergedChannels);
    auto done = std::make_shared<bool>(false);
    // Remembered because pkexec gives 126 and 127 meanings of its own: the authorization dialog
    // was dismissed, or authorization could not be obtained. From a script run directly as root,
    // those codes fall through to the later branches.
    const bool viaPkexec = program == QStringLiteral("pkexec");
    connect(process, &QProcess::finished, this,
            [process, done, completion, viaPkexec](int code, QProcess::ExitStatus status) {
                if (std::exchange(*done, true)) {
                    return;
                }
                process->deleteLater();
                const QString output = QString::fromUtf8(process->readAll()).trimmed();
                if (status == QProcess::NormalExit && code == 0) {
                    completion(Outcome::installed, {});
                } else if (viaPkexec && status == QProcess::NormalExit && code == 126) {
                    completion(Outcome::cancelled, output);
                } else if (viaPkexec && status == QProcess::NormalExit && code == 127) {
                    qCWarning(lcInstaller).noquote() << "no administrator authorization could be obtained:" << output;
                    completion(Outcome::notAuthorized, output);
                } else if (status == QProcess::NormalExit && code == DisabledExitCode) {
                    completion(Outcome::disabled, output);
                } else {
                    qCWarning(lcInstaller).noquote() << "the install script failed with" << code << output;
                    completion(Outcome::failed, output);
                }
            });
    connect(process, &QProcess::errorOccurred, this, [process, done, completion](QProcess::ProcessError error) {
        // The error type is tested before the flag is exchanged. In the other order a crash would
        // set the flag here, and the finished handler would then return without calling the
        // completion.
        if (error != QProcess::FailedToStart || std::exchange(*done, true)) {
            return;
        }
        process->deleteLater();
        completion(Outcome::failed, process->errorString());
    });
    // There is no time limit here, unlike in readCopyVersion(): the run includes the wait for the
    // user to answer the authorization dialog.
    process->start(program, arguments);
}
