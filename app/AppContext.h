// The one place the app's core objects are made and wired: one instance of each manager for the
// whole run, each given what it needs through its constructor.
#pragma once

#include "Acceleration/AccStartServices.h"
#include "Acceleration/AcceleratorProcessManager.h"
#include "Acceleration/AppAccController.h"
#include "Acceleration/GameAccController.h"
#include "Acceleration/KVFilePathTool.h"
#include "Acceleration/PrivilegedHelperManager.h"
#include "Account/CVUserManager.h"
#include "Account/CredentialStore.h"
#include "Network/AppConfig.h"
#include "Network/CommonTool.h"
#include "Network/DataUploadManager.h"
#include "Network/NetworkManager.h"
#include "Network/NotificationCenter.h"
#include "Network/ServerStateManager.h"
#include "Network/VersionControlManager.h"
#include "Storage/AppDatabase.h"
#include "Storage/KVDBManager.h"
#include "Storage/KVMacLogManager.h"
#include "Storage/KVVPNLogManager.h"

#include <QObject>
#include <QSettings>
#include <memory>

class AppContext {
public:
    AppContext(AppConfig config, std::unique_ptr<CredentialStore> credentials,
               VersionControlManager::UpdaterFactory makeUpdater = {});

    // Tells contexts apart for the per-run windows (a new context may reuse an old one's address).
    const quint64 instanceId;
    AppConfig config;
    QSettings defaults;      // the app's preferences (k-prefixed keys)
    QSettings groupDefaults; // the settings shared with the helper
    std::unique_ptr<CredentialStore> credentials;
    NotificationCenter center;
    CVUserState userState;
    PrivilegedHelperManager helper;
    AcceleratorProcessManager accelerator;
    CommonTool tool;
    KVFilePathTool paths;
    AppDatabase store;
    KVMacLogManager macLog;
    NetworkManager network;
    CVUserManager users;
    ServerStateManager serverState;
    KVDBManager dbManager;
    KVVPNLogManager vpnReadManager;
    DataUploadManager reports;
    VersionControlManager versions;
    // The game detail panel's and the application screen's acceleration (start pipelines, outcome).
    GameAccController gameAcc;
    AppAccController appAcc;

    // The writing instance of the helper log database, made on first use: making it empties the
    // table, which only a run that records may do.
    KVVPNLogManager& vpnRecordManager();

private:
    AccStartServices startServices();

    std::unique_ptr<KVVPNLogManager> m_vpnRecordManager;

public:
    // What is made for this context and uses it (the per-run windows) goes when this goes: it is
    // the last member, so it is destroyed first, while the managers those objects use still live.
    QObject lifetime;
};
