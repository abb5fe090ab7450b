// The helper check as an ordinary user meets it: the check runs in a process of an unprivileged
// user (nobody) against the real helper daemon, whose socket has the service unit's mode (0660) and
// a group that user is not in; pkexec is a stand-in that records how it was called and exits as
// the test asks. The daemon and the install script run as root, as they do on a real machine.
#include "AppTestMain.h"
#include "AppTestPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kName = QStringLiteral("com.palvik.Quillmoor.helper");

bool writeFile(const QString& path, const QByteArray& content, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
           file.flush() && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Runs the child as `uid` with no supplementary groups and its own primary group only.
void dropTo(QProcess& process, uid_t uid, gid_t gid)
{
    process.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(121);
        }
    });
}
} // namespace

class TestPrivilegedHelperManager : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::unique_ptr<QProcess> m_daemon;

    QString path(const QString& relative) const { return m_dir.path() + u'/' + relative; }
    QString socketPath() const { return path(QStringLiteral("run/helper.sock")); }
    QString copyPath() const { return path(QStringLiteral("app/") + kName); }
    QString installRoot() const { return path(QStringLiteral("root")); }
    QString usersFile() const { return installRoot() + QStringLiteral("/etc/") + kName + QStringLiteral("/users"); }
    QString messageFolder() const { return path(QStringLiteral("group/kProxyConfigHelperMessage")); }
    QString pkexecRecord() const { return path(QStringLiteral("pkexec-calls")); }

    // The real daemon, run directly as the service manager would start it: root and group "root"
    // (which the user is not in) on a socket of mode 0660.
    bool startDaemon()
    {
        m_daemon = std::make_unique<QProcess>();
        // Its log is read here (and passed on to the test's): it tells when the daemon serves.
        m_daemon->setProcessChannelMode(QProcess::MergedChannels);
        m_daemon->start(QStringLiteral(CORVANE_HELPER_DAEMON),
                        {QStringLiteral("--foreground"), QStringLiteral("--socket"), socketPath(),
                         QStringLiteral("--group"), QStringLiteral("root"), QStringLiteral("--users-file"), usersFile(),
                         QStringLiteral("--message-folder"), messageFolder(), QStringLiteral("--state-directory"),
                         path(QStringLiteral("state")), QStringLiteral("--resolv-conf"),
                         path(QStringLiteral("resolv.conf")), QStringLiteral("--management-socket"), QString(),
                         QStringLiteral("--divert-rpc-socket"), QString()});
        if (!m_daemon->waitForStarted(kTestWaitMs)) {
            return false;
        }
        // The daemon makes its socket, sets its group, mode and users, listens, and then says that it
        // serves: a socket seen before that is no answer yet. (A connection to ask would end it: it
        // exits when its last client leaves.)
        const QByteArray serving = "serving on " + QFile::encodeName(socketPath());
        QElapsedTimer waited;
        waited.start();
        bool served = false;
        while (!served && m_daemon->state() == QProcess::Running && waited.elapsed() < kTestWaitMs) {
            m_daemon->waitForReadyRead(100);
            while (!served && m_daemon->canReadLine()) {
                const QByteArray line = m_daemon->readLine();
                std::fputs(line.constData(), stderr);
                served = line.contains(serving);
            }
        }
        struct stat info {};
        return served && ::stat(QFile::encodeName(socketPath()).constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
               (info.st_mode & 0777) == 0660 && info.st_gid == 0;
    }

    // One check as a start makes it, run as the unprivileged user: its last line.
    QString checkAsUser(int pkexecExit, const QString& installScript = installScriptPath())
    {
        QProcess check;
        dropTo(check, m_uid, m_gid);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), path(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PKEXEC_RECORD"), pkexecRecord());
        environment.insert(QStringLiteral("PKEXEC_EXIT"), QString::number(pkexecExit));
        check.setProcessEnvironment(environment);
        check.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        check.start(QStringLiteral(CORVANE_HELPER_CHECK),
                    {QStringLiteral("--socket"), socketPath(), QStringLiteral("--install-root"), installRoot(),
                     QStringLiteral("--helper-copy"), copyPath(), QStringLiteral("--install-script"), installScript,
                     QStringLiteral("--check-timeout"), QString::number(kTestWaitMs)});
        // Longer than the check's own bound (kProcessWaitMs), which ends it with "TIMEOUT".
        if (!check.waitForFinished(kProcessWaitMs + kTestWaitMs)) {
            check.kill();
            check.waitForFinished();
            return QStringLiteral("(did not end)");
        }
        const QList<QByteArray> lines = check.readAllStandardOutput().trimmed().split('\n');
        return QString::fromUtf8(lines.last()) +
               (check.exitCode() == 0 ? QString() : QStringLiteral(" (exit %1)").arg(check.exitCode()));
    }

    QStringList pkexecCalls() const
    {
        QFile file(pkexecRecord());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    bool userMay(const QString& test, const QString& file)
    {
        QProcess shell;
        dropTo(shell, m_uid, m_gid);
        shell.start(QStringLiteral("/bin/test"), {test, file});
        return shell.waitForFinished(kProcessWaitMs) && shell.exitStatus() == QProcess::NormalExit &&
               shell.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) {
            QSKIP("the daemon and the install script run as root: run as root");
        }
        const struct passwd* nobody = ::getpwnam("nobody");
        QVERIFY(nobody && nobody->pw_uid != 0);
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        // Not in group root, which the daemon's socket belongs to.
        QVERIFY(m_gid != 0);
        QVERIFY(m_dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        // The app's copy of the helper tells the daemon's version; its units lie beside it.
        QVERIFY(writeFile(copyPath(), "#!/bin/sh\necho 1.2.1\n", 0755));
        QVERIFY(
            writeFile(path(QStringLiteral("app/systemd/")) + kName + QStringLiteral(".socket"), "[Socket]\n", 0644));
        QVERIFY(
            writeFile(path(QStringLiteral("app/systemd/")) + kName + QStringLiteral(".service"), "[Service]\n", 0644));
        QVERIFY(writeFile(path(QStringLiteral("resolv.conf")), "nameserver 127.0.0.1\n", 0644));
        QVERIFY(QDir().mkpath(path(QStringLiteral("run"))));
        QVERIFY(::chmod(QFile::encodeName(path(QStringLiteral("run"))).constData(), 0755) == 0);
        QVERIFY(writeFile(
            path(QStringLiteral("bin/pkexec")),
            "#!/bin/bash\n# Stands in for pkexec: records its call, exits as the test asks.\n"
            "printf 'call' >>\"$PKEXEC_RECORD\"\nprintf ' %s' \"$@\" >>\"$PKEXEC_RECORD\"\n"
            "echo >>\"$PKEXEC_RECORD\"\n"
            "[ \"$PKEXEC_EXIT\" = 127 ] && echo 'Error executing command as another user: Not authorized' >&2\n"
            "exit \"$PKEXEC_EXIT\"\n",
            0755));
    }

    void init()
    {
        // The install root exists and is root's, as the install script asks of any root but "/".
        QVERIFY(QDir().mkpath(installRoot()));
        QFile::remove(pkexecRecord());
        QVERIFY(writeFile(pkexecRecord(), "", 0644));
        QVERIFY(::chown(QFile::encodeName(pkexecRecord()).constData(), m_uid, m_gid) == 0);
    }

    void cleanup()
    {
        if (m_daemon) {
            m_daemon->terminate();
            if (!m_daemon->waitForFinished(kTestWaitMs)) {
                m_daemon->kill();
                m_daemon->waitForFinished();
            }
            std::fputs(m_daemon->readAll().constData(), stderr);
            m_daemon.reset();
        }
        QDir(installRoot()).removeRecursively();
    }

    // After the one administrator prompt the very next start connects: the install records the
    // user who asked for it, and the daemon lets that user in without a new login.
    void installingUserConnectsAtOnce()
    {
        QProcess install;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(m_uid));
        install.setProcessEnvironment(environment);
        install.setProcessChannelMode(QProcess::ForwardedChannels);
        install.start(installScriptPath(), {copyPath(), installRoot()});
        QVERIFY(install.waitForFinished(kProcessWaitMs));
        QCOMPARE(install.exitCode(), 0);
        QFile users(usersFile());
        QVERIFY(users.open(QIODevice::ReadOnly));
        QCOMPARE(users.readAll(), QByteArray::number(m_uid) + '\n');
        QCOMPARE(QFileInfo(usersFile()).ownerId(), 0u);

        QVERIFY(startDaemon());
        QCOMPARE(checkAsUser(126), QStringLiteral("CONNECTED"));
        QCOMPARE(pkexecCalls(), QStringList());
        // The user watches the daemon's message folder as the group does.
        QVERIFY(userMay(QStringLiteral("-r"), messageFolder()));
        QVERIFY(userMay(QStringLiteral("-x"), messageFolder()));
    }

    // A user the install did not record is refused, and without waiting for the check's time-out
    // the check goes on to the installation.
    void unrecordedUserIsRefused()
    {
        QVERIFY(writeFile(installRoot() + QStringLiteral("/usr/local/libexec/") + kName, "#!/bin/sh\n", 0755));
        QVERIFY(writeFile(installRoot() + QStringLiteral("/etc/systemd/system/") + kName + QStringLiteral(".socket"),
                          "", 0644));
        QVERIFY(writeFile(installRoot() + QStringLiteral("/etc/systemd/system/") + kName + QStringLiteral(".service"),
                          "", 0644));
        QVERIFY(startDaemon());
        QVERIFY(!userMay(QStringLiteral("-w"), socketPath()));
        QCOMPARE(checkAsUser(126), QStringLiteral("CANCELLED"));
        QCOMPARE(pkexecCalls().size(), 1);
    }
    // The installation through pkexec, as an ordinary user starts it: pkexec gets the fixed script
    // with the copy and the install root, once per start, and each of its endings is told apart.
    void installThroughPkexec_data()
    {
        QTest::addColumn<int>("pkexecExit");
        QTest::addColumn<QString>("ending");
        QTest::newRow("dismissed (126)") << 126 << "CANCELLED";
        QTest::newRow("no authorization to be had (127)")
            << 127
            << "FAILED 无法获得管理员授权，加速服务未能安装（Error executing command as another user: Not authorized）";
        QTest::newRow("units masked (9)") << 9 << "FAILED Lunmere帮助工具被其他进程禁用";
        QTest::newRow("installed, still not there: no second prompt")
            << 0 << "FAILED 加速服务安装失败，请重新安装Lunmere";
    }
    void installThroughPkexec()
    {
        QFETCH(int, pkexecExit);
        QFETCH(QString, ending);
        QCOMPARE(checkAsUser(pkexecExit), ending);
        QCOMPARE(pkexecCalls(),
                 QStringList{QStringLiteral("call %1 %2 %3")
                                 .arg(QFileInfo(installScriptPath()).canonicalFilePath(), copyPath(), installRoot())});
    }

    // An app run without its installation (no install script where it looks for it) says what is
    // missing and where it looked, and asks nobody for a password.
    void missingInstallScriptIsNamed()
    {
        const QString script = path(QStringLiteral("nowhere/install-helper.sh"));
        const QString ending = checkAsUser(126, script);
        QCOMPARE(ending, QStringLiteral("FAILED 加速服务安装失败：没有找到加速服务的安装脚本 ") + script);
        QCOMPARE(pkexecCalls(), QStringList());
    }
};

CORVANE_TEST_GUILESS_MAIN(TestPrivilegedHelperManager)
#include "TestPrivilegedHelperManager.moc"
