// The software-update machinery the update check hands an ordinary update to: a feed address, an
// automatic check schedule, and interactive or background checks.
#pragma once

#include <QString>

class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;
    virtual void setAutomaticCheckInterval(int seconds) = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    // Forgets a feed address stored in the preferences, so the delegate's address is used.
    virtual void clearFeedUrlFromUserDefaults() = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual void checkForUpdates() = 0; // interactive
    virtual void startUpdater() = 0;
};
