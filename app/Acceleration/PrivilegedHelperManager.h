// The app's one owner of the privileged helper: before every acceleration start it checks that the
// helper is installed and answers with the version of the app's own copy, installs it when it is
// missing, outdated or silent, and holds the service channel that the acceleration manager then
// uses (`processHelper`). Everything runs on the GUI thread without blocking it.
//
// A check ends in exactly one outcome. A start (a user's action) allows one installation: when the
// check after it still does not reach a helper of the right version, the start ends with a message
// instead of asking for the administrator's password again and again.
#pragma once

#include "HelperChannel.h"
#include "HelperInstaller.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class PrivilegedHelperManager : public QObject {
    Q_OBJECT
public:
    enum class HelperCheckResult { connected = 0, notInstalled = 1, outdated = 2, noAnswer = 3 };

    explicit PrivilegedHelperManager(const AppConfig& config, QObject* parent = nullptr);
    ~PrivilegedHelperManager() override;

    static QString machServiceName() { return QStringLiteral("com.palvik.Quillmoor.helper"); }

    // Called when a check ends connected.
    std::function<void()> connectionSuccessBlock;
    // Called when the channel to a connected helper breaks (the helper ended).
    std::function<void()> carchBlock;
    // Called when the administrator's authorization for the installation is refused or dismissed.
    std::function<void()> cancelBlock;
    // Called with a message a person can read when no helper can be reached after the one
    // installation a start allows, or when the installation is impossible.
    std::function<void(const QString&)> failureBlock;

    // A user's start: one check, with at most one installation.
    void checkInstall();
    void resetConnection();

    // The channel of the connected helper; null before the first check and after a reset.
    HelperChannel* processHelper() const { return m_processHelper.get(); }
    bool isConnected() const { return m_isConnected; }
    HelperInstaller& installer() { return m_installer; }
    // The check's wait for the helper's answer (5 s).
    void setCheckTimeoutMs(int milliseconds) { m_checkTimeoutMs = milliseconds; }
    // Every call's wait for its answer on the channels opened from now on.
    void setCallTimeoutMs(int milliseconds) { m_callTimeoutMs = milliseconds; }
    // What a person reads when the helper leaves a call unanswered.
    static QString noAnswerMessage();

signals:
    // The units are masked: the command that enables them, for an alert that also copies it.
    void helperDisabled(const QString& command);

private:
    void runCheck();
    void continueCheck(const std::shared_ptr<bool>& delivered, const std::optional<QString>& copyVersion);
    void deliver(const std::shared_ptr<bool>& delivered, HelperCheckResult result);
    void handleInstallCheckResult(HelperCheckResult result);
    void installHelper(HelperCheckResult cause);
    HelperChannel* createConnectionHelper();
    void dropConnection();

    const AppConfig& m_config;
    HelperInstaller m_installer;
    std::unique_ptr<HelperChannel> m_processHelper;
    QPointer<QTimer> m_timer;
    std::optional<QString> m_copyVersion;
    // The running check's outcome flag, and why its channel could not be opened (empty: it could).
    std::shared_ptr<bool> m_checkDelivered;
    QString m_channelError;
    bool m_isConnected = false;
    bool m_installAllowed = false;
    bool m_installing = false;
    int m_checkTimeoutMs = 5000;
    int m_callTimeoutMs = HelperChannel::DefaultCallTimeoutMs;
};
