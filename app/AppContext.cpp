// See AppContext.h.
#include "AppContext.h"

// Wires the app's core objects to each other by reference and starts them. Members are built in
// the order the class declares them, not the order of this list, so the accelerator receives
// references to the store, the log and the reports before they exist. The time offset is passed as
// a function for the same reason and is read from serverState at each call. The body runs once
// every member is built.
AppContext::AppContext(AppConfig givenConfig, std::unique_ptr<CredentialStore> givenCredentials,
                       VersionControlManager::UpdaterFactory makeUpdater)
    : instanceId([]() {
          // Counts up from 1 for the whole process: the first context gets 1, the second 2.
          static quint64 next = 0;
          return ++next;
      }()),
      config(std::move(givenConfig)),
      defaults(config.dataPath + QStringLiteral("/preferences.ini"), QSettings::IniFormat),
      groupDefaults(config.appGroupPath + QStringLiteral("/group.Z4TQ81MXRP.com.ostrand.Quillmoor.ini"),
                    QSettings::IniFormat),
      credentials(std::move(givenCredentials)), helper(config),
      // (The manager only keeps these references until it is used, after the context is made.)
      accelerator({helper, macLog, store, defaults, reports, [this]() { return serverState.serverTimeOffset(); },
                   config.appGroupPath + QStringLiteral("/kProxyConfigHelperMessage")}),
      tool(config, *credentials), paths(config.appGroupPath),
      store(config.dataPath + QStringLiteral("/Corvane.sqlite")), macLog(config, store, userState, tool),
      network(config, tool, userState, center, &macLog),
      users(userState, network, defaults, *credentials, center, accelerator, tool),
      serverState(network, users, defaults), dbManager(store), vpnReadManager(paths, groupDefaults, center, false),
      reports(network, tool, defaults, [this]() { return serverState.serverTimeOffset(); }),
      versions(network, std::move(makeUpdater)), gameAcc(startServices()), appAcc(startServices())
{
    // appAcc is declared after gameAcc and so destroyed first; the pointer outlives its user.
    appAcc.setGamePanel(&gameAcc);
    users.loadCachedUser();
    // The device code is settled before any request or page can ask for it.
    tool.deviceCode();
}

// Runs while gameAcc and appAcc are being built, so each member named here must stay declared
// above those two.
AccStartServices AppContext::startServices()
{
    // The last entry is a function because the server's configuration can change or arrive later;
    // without one it gives an empty string.
    return {config,
            network,
            users,
            reports,
            accelerator,
            helper,
            tool,
            defaults,
            store,
            dbManager,
            macLog,
            [this]() { return serverState.currentConfig() ? serverState.currentConfig()->TLS_SNI : QString(); }};
}

KVVPNLogManager& AppContext::vpnRecordManager()
{
    if (!m_vpnRecordManager) {
        m_vpnRecordManager = std::make_unique<KVVPNLogManager>(paths, groupDefaults, center, true);
    }
    return *m_vpnRecordManager;
}
