// Installing the helper on this machine: the app's own copy of the helper and its systemd units go
// to <root>/usr/local/libexec and <root>/etc/systemd/system through one fixed install script that
// ships with the app. The script runs as root: directly when the app is root, else through pkexec,
// which asks for an administrator's password. Paths travel as arguments, never inside script text,
// and neither the script nor the copy is run when someone other than root could have changed it.
#pragma once

#include "Network/AppConfig.h"

#include <QObject>
#include <functional>
#include <optional>

class HelperInstaller : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        installed,
        cancelled,     // the person dismissed the administrator's authorization (pkexec 126)
        notAuthorized, // no authorization could be had at all: no agent to ask, or not allowed (pkexec 127)
        disabled,      // the helper's units are masked: an administrator must unmask them
        failed,        // the detail says what failed (a missing script or copy names where it was looked for)
    };
    using Completion = std::function<void(Outcome outcome, const QString& detail)>;

    // The script's exit status when the units are masked.
    static constexpr int DisabledExitCode = 9;

    explicit HelperInstaller(const AppConfig& config, QObject* parent = nullptr);

    // The helper binary and both of its units are in place below the install root.
    bool isInstalled() const;
    QString installedHelperPath() const;
    // The command that unmasks the units, for the person to run.
    static QString enableCommand();

    // The version the app's copy reports ("--version"); nothing when it is missing, untrusted or
    // does not answer.
    void readCopyVersion(std::function<void(const std::optional<QString>&)> completion);
    void install(Completion completion);

    // True when `path` and every folder above it belong to root and nobody else may write them.
    static bool trustedFile(const QString& path, QString* why);

private:
    const AppConfig& m_config;
};
