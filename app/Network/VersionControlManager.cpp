// The update check; see VersionControlManager.h.
#include "VersionControlManager.h"

#include "ChannelControlMananger.h"
#include "NetworkManager.h"
#include "SoftwareUpdater.h"

#include <QTimer>

// Asks the service for a newer version and routes the result. The completion hears whether an
// update was found, then either the app's own update window is requested or an updater made by the
// factory takes over. Both routes start on a later event-loop turn, after the completion has
// returned.
VersionControlManager::VersionControlManager(NetworkManager& network, UpdaterFactory makeUpdater, QObject* parent)
    : QObject(parent), m_network(network), m_makeUpdater(std::move(makeUpdater))
{
}

VersionControlManager::~VersionControlManager() = default;

void VersionControlManager::checkAppVersion(bool userInitiated, std::function<void(bool)> completion)
{
    const AppConfig& config = m_network.config();
    m_network.request(
        HttpMethod::Get, config.apiUrl(QStringLiteral("/api/common_bll/v2/app_version/new")),
        {{QStringLiteral("client_type"), QStringLiteral("MAC")},
         {QStringLiteral("app_version"), config.appVersion},
         {QStringLiteral("build_version"), 0},
         {QStringLiteral("channel_id"), ChannelControlMananger::channel(config)}},
        {}, [this, userInitiated, completion = std::move(completion)](const ApiResponse& answer) {
            const auto done = [&completion](bool found) {
                if (completion) {
                    completion(found);
                }
            };
            if (!answer.success) {
                done(false);
                return;
            }
            const AppVersionInfo info = AppVersionInfo::fromJson(answer.result);
            // An answer with id 0 counts as no update, whatever version it names.
            if (!VersionCompare::isNewer(info.app_version, m_network.config().appVersion) || info.id == 0) {
                done(false);
                return;
            }
            done(true);
            // A constrained update goes straight to the window and bypasses the updater, whether
            // or not the user asked.
            if (info.constraint) {
                QTimer::singleShot(0, this, [this, info]() { emit updateWindowRequested(info); });
                return;
            }
            // Stored before the timer is set, because runUpdater() refuses to start an updater
            // without it.
            m_updaterXmlUrl = m_network.config().apiUrl(
                QStringLiteral("/api/common_bll/v1/mac_update/xml?version_id=%1").arg(info.id));
            QTimer::singleShot(0, this, [this, userInitiated, info]() { runUpdater(userInitiated, info); });
        });
}

void VersionControlManager::runUpdater(bool userInitiated, const AppVersionInfo& info)
{
    // Without a feed address or a factory, or when the factory returns nothing, the window is the
    // fallback, so a found update is still shown.
    if (!m_updaterXmlUrl || m_updaterXmlUrl->isEmpty() || !m_makeUpdater) {
        emit updateWindowRequested(info);
        return;
    }
    m_updater = m_makeUpdater();
    if (!m_updater) {
        emit updateWindowRequested(info);
        return;
    }
    // 10800 seconds is three hours.
    m_updater->setAutomaticCheckInterval(10800);
    m_updater->setAutomaticallyChecksForUpdates(true);
    m_updater->clearFeedUrlFromUserDefaults();
    // A user's request gets the interactive check; otherwise a background check runs if downloads
    // are automatic, and the updater is merely started if not.
    if (userInitiated) {
        m_updater->checkForUpdates();
    } else if (m_updater->automaticallyDownloadsUpdates()) {
        m_updater->checkForUpdatesInBackground();
    } else {
        m_updater->startUpdater();
    }
}
