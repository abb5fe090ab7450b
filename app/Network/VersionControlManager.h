// The start-up update check: asks the web API for the newest version; a forced update shows the
// app's own update window, an ordinary one goes to the software updater with its feed address.
#pragma once

#include "AppVersionInfo.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class NetworkManager;
class SoftwareUpdater;

class VersionControlManager : public QObject {
    Q_OBJECT
public:
    using UpdaterFactory = std::function<std::unique_ptr<SoftwareUpdater>()>;

    VersionControlManager(NetworkManager& network, UpdaterFactory makeUpdater, QObject* parent = nullptr);
    ~VersionControlManager() override;

    void checkAppVersion(bool userInitiated, std::function<void(bool)> completion = {});
    // The feed address the updater reads; nothing until an ordinary update was found.
    std::optional<QString> feedURLStringForUpdater() const { return m_updaterXmlUrl; }
    SoftwareUpdater* updater() const { return m_updater.get(); }

signals:
    // The update window is to be shown with this answer (a forced update, or no feed address).
    void updateWindowRequested(const AppVersionInfo& info);

private:
    void runUpdater(bool userInitiated, const AppVersionInfo& info);

    NetworkManager& m_network;
    UpdaterFactory m_makeUpdater;
    std::unique_ptr<SoftwareUpdater> m_updater;
    std::optional<QString> m_updaterXmlUrl;
};
