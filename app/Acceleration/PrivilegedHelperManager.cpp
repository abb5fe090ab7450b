// See PrivilegedHelperManager.h.
#include "PrivilegedHelperManager.h"

#include <QCoreApplication>
#include <QLoggingCategory>

// Runs the helper check as a chain of callbacks: read the version of the app's copy, look for the
// installed files, then ask the helper for its version over a new channel while a timer runs. The
// answer, the timer and a failed opening compete, and a flag shared by that check lets only the
// first of them through deliver(). A result other than connected leads to an installation if the
// start still allows one, and a successful installation runs the check again. Callers get the
// outcome through the public callbacks.
Q_LOGGING_CATEGORY(lcHelper, "corvane.helper")

PrivilegedHelperManager::PrivilegedHelperManager(const AppConfig& config, QObject* parent)
    : QObject(parent), m_config(config), m_installer(config)
{
}

PrivilegedHelperManager::~PrivilegedHelperManager() = default;

void PrivilegedHelperManager::checkInstall()
{
    if (m_installing) {
        return; // the check after the running installation answers this start too
    }
    // Only a start grants the installation. The check after an installation enters at runCheck()
    // instead, which leaves the flag alone, so check and installation cannot alternate forever.
    m_installAllowed = true;
    runCheck();
}

void PrivilegedHelperManager::runCheck()
{
    // An earlier check's timer must not fire into this one.
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    // Shared ownership, because the callbacks that capture the flag run after this method has
    // returned.
    auto delivered = std::make_shared<bool>(false);
    m_checkDelivered = delivered;
    m_channelError.clear();
    // The version is kept between checks and forgotten after an installation. When reading it
    // failed the member stays empty, so the next check reads again.
    if (m_copyVersion) {
        continueCheck(delivered, m_copyVersion);
        return;
    }
    m_installer.readCopyVersion([this, delivered](const std::optional<QString>& version) {
        m_copyVersion = version;
        continueCheck(delivered, version);
    });
}

void PrivilegedHelperManager::continueCheck(const std::shared_ptr<bool>& delivered,
                                            const std::optional<QString>& copyVersion)
{
    // Without the copy's version there is nothing to compare the helper's answer with, so this
    // counts as not installed even if the files are in place.
    if (!copyVersion || !m_installer.isInstalled()) {
        deliver(delivered, HelperCheckResult::notInstalled);
        return;
    }
    // The flag is set only by a check that ended connected and is cleared with the channel, so the
    // version need not be asked again.
    if (m_isConnected) {
        deliver(delivered, HelperCheckResult::connected);
        return;
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer, delivered] {
        timer->deleteLater();
        deliver(delivered, HelperCheckResult::noAnswer);
    });
    timer->start(m_checkTimeoutMs);
    // Set before the channel is opened, so that the handler of a failed opening finds the timer it
    // has to stop.
    m_timer = timer;
    HelperChannel* helper = createConnectionHelper();
    // The time-out may have deleted the timer before an answer comes; the guarded pointer is null
    // then.
    QPointer<QTimer> checkTimer = timer;
    helper->getVersion(
        [this, delivered, checkTimer, expected = *copyVersion](const std::optional<QString>& version) {
            if (checkTimer) {
                checkTimer->stop();
                checkTimer->deleteLater();
            }
            // The texts must be equal: with a copy at 1.2, a helper at 1.3 is outdated as well,
            // and so is one that answers without a version.
            deliver(delivered,
                    version && *version == expected ? HelperCheckResult::connected : HelperCheckResult::outdated);
        },
        [this, delivered, checkTimer]() {
            if (checkTimer) {
                checkTimer->stop();
                checkTimer->deleteLater();
            }
            deliver(delivered, HelperCheckResult::noAnswer);
        });
}

QString PrivilegedHelperManager::noAnswerMessage()
{
    return QCoreApplication::translate("PrivilegedHelperManager", "加速服务没有响应，请稍后重试或重新启动电脑");
}

HelperChannel* PrivilegedHelperManager::createConnectionHelper()
{
    // At most one channel is held, so the old one goes before a new one is made.
    dropConnection();
    m_processHelper = std::make_unique<HelperChannel>(m_config.helperSocket);
    m_processHelper->setCallTimeoutMs(m_callTimeoutMs);
    connect(m_processHelper.get(), &HelperChannel::interrupted, this, [this] {
        // The helper is gone: its channel goes too, so that no later pull opens a new one behind the
        // start's back (a socket-activated helper would answer with what the dead one left).
        resetConnection();
        if (carchBlock) {
            carchBlock();
        }
    });
    // A channel that cannot be opened (no helper listening, access refused) ends the check at once
    // with its reason, rather than by the time-out. Queued: the error may come from inside open().
    connect(
        m_processHelper.get(), &HelperChannel::openFailed, this,
        [this, delivered = m_checkDelivered](const QString& error) {
            qCWarning(lcHelper).noquote() << "cannot reach the helper:" << error;
            // The handler holds the flag of the check that opened this channel. A late error of an
            // earlier check, or one after the outcome is settled, must not stop the current timer
            // or change the message.
            if (delivered != m_checkDelivered || *delivered) {
                return;
            }
            // Stored before deliver(), which may build the failure message from it.
            m_channelError = error;
            if (m_timer) {
                m_timer->stop();
                m_timer->deleteLater();
            }
            deliver(delivered, HelperCheckResult::noAnswer);
        },
        Qt::QueuedConnection);
    // Opened only after the handlers are connected, since a signal may come from inside open().
    m_processHelper->open();
    return m_processHelper.get();
}

void PrivilegedHelperManager::deliver(const std::shared_ptr<bool>& delivered, HelperCheckResult result)
{
    // exchange() sets the flag and returns its old value: the first caller sees false and goes on,
    // a later one sees true and stops.
    if (std::exchange(*delivered, true)) {
        return;
    }
    handleInstallCheckResult(result);
}

void PrivilegedHelperManager::handleInstallCheckResult(HelperCheckResult result)
{
    if (result == HelperCheckResult::connected) {
        m_isConnected = true;
        // The start is fulfilled, so an unused permission must not remain for later.
        m_installAllowed = false;
        if (connectionSuccessBlock) {
            connectionSuccessBlock();
        }
        return;
    }
    if (m_installAllowed) {
        installHelper(result);
        return;
    }
    // The one installation of this start did not bring up a helper that answers: stop here.
    QString message =
        result == HelperCheckResult::noAnswer
            ? noAnswerMessage()
            : QCoreApplication::translate("PrivilegedHelperManager", "加速服务安装失败，请重新安装Lunmere");
    // The channel's own reason is more exact than the general text, but fits only when no answer
    // came.
    if (result == HelperCheckResult::noAnswer && !m_channelError.isEmpty()) {
        message = QCoreApplication::translate("PrivilegedHelperManager", "无法连接加速服务（%1）").arg(m_channelError);
    }
    qCWarning(lcHelper).noquote() << "helper check failed after installing:" << static_cast<int>(result);
    // Reset before the callback, so that the callback already finds no channel and no connection.
    resetConnection();
    if (failureBlock) {
        failureBlock(message);
    }
}

void PrivilegedHelperManager::installHelper(HelperCheckResult cause)
{
    // Spent before the installation begins: if the next check fails too, it ends in a message.
    m_installAllowed = false;
    m_installing = true;
    qCInfo(lcHelper) << "installing the helper, check outcome" << static_cast<int>(cause);
    // Clears the connected flag as well; otherwise the check after the installation would report
    // the old connection without asking the new helper.
    resetConnection();
    m_installer.install([this](HelperInstaller::Outcome outcome, const QString& detail) {
        // Cleared before any callback runs, because checkInstall() returns at once while it is set
        // and a retry from a callback would be lost.
        m_installing = false;
        switch (outcome) {
        case HelperInstaller::Outcome::installed:
            m_copyVersion.reset(); // the copy may have been updated with the app
            runCheck();
            return;
        case HelperInstaller::Outcome::cancelled:
            if (cancelBlock) {
                cancelBlock();
            }
            return;
        case HelperInstaller::Outcome::disabled:
            // Both are told: the signal carries the command to run, the callback ends the start
            // with a message.
            emit helperDisabled(HelperInstaller::enableCommand());
            if (failureBlock) {
                failureBlock(QCoreApplication::translate("PrivilegedHelperManager", "Lunmere帮助工具被其他进程禁用"));
            }
            return;
        case HelperInstaller::Outcome::notAuthorized:
            if (failureBlock) {
                const QString reason = detail.isEmpty()
                                           ? QCoreApplication::translate("PrivilegedHelperManager",
                                                                         "没有可询问的认证代理，或当前用户不允许安装")
                                           : detail;
                failureBlock(
                    QCoreApplication::translate("PrivilegedHelperManager", "无法获得管理员授权，加速服务未能安装（%1）")
                        .arg(reason));
            }
            return;
        case HelperInstaller::Outcome::failed:
            qCWarning(lcHelper).noquote() << "installation failed:" << detail;
            if (failureBlock) {
                failureBlock(
                    detail.isEmpty()
                        ? QCoreApplication::translate("PrivilegedHelperManager", "加速服务安装失败，请重新安装Lunmere")
                        : QCoreApplication::translate("PrivilegedHelperManager", "加速服务安装失败：%1").arg(detail));
            }
            return;
        }
    });
}

void PrivilegedHelperManager::resetConnection()
{
    m_isConnected = false;
    dropConnection();
}

void PrivilegedHelperManager::dropConnection()
{
    // Deleted on a later turn: this may run inside one of the channel's own callbacks.
    if (m_processHelper) {
        // Invalidated at once, though the object lives on until the event loop deletes it.
        // release() empties the member first, so processHelper() is null from here on.
        m_processHelper->invalidate();
        m_processHelper.release()->deleteLater();
    }
}
