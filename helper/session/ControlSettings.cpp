// The control sessions' shared settings and the TLS client settings made of them.
#include "session/ControlSettings.h"

#include <mutex>

#include "client/VpnClientBase.h"
#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// Keeps one environment for the whole process, guarded by this mutex. Installing swaps the shared
// pointer rather than changing the object, so whoever holds the earlier environment goes on with
// it.
std::mutex g_mutex;
std::shared_ptr<const ControlEnvironment> g_environment;

std::shared_ptr<const ControlEnvironment> makeEnvironment(ControlSettings settings)
{
    auto environment = std::make_shared<ControlEnvironment>();
    environment->settings = std::move(settings);
    try {
        auto tls = std::make_shared<TlsClientSettings>();
        tls->context = makeTlsClientContext(environment->settings.trust);
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        // The configuration object lives as long as the process: its name set outlives every socket.
        tls->serverNames = &config->m_sni;
        // Copied now, unlike the name set above, which is reached by pointer and so shows later
        // changes.
        tls->noDelayAllowed = config->m_enableNoDelay;
        tls->reportEvent = [](uint32_t code, const std::string& name, const std::string& message) {
            Singleton<EventUpLoad>::instance()->upload(code, name, message);
        };
        // Assigned last, so a failure above leaves tls null while the other settings stay usable.
        environment->tls = std::move(tls);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("relay ca bundle could not be loaded:%s", error.what());
    }
    return environment;
}

} // namespace

void installControlSettings(ControlSettings settings)
{
    // Built before the lock is taken, so loading the trust does not hold up readers.
    std::shared_ptr<const ControlEnvironment> environment = makeEnvironment(std::move(settings));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_environment = std::move(environment);
}

std::shared_ptr<const ControlEnvironment> controlEnvironment()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_environment) {
        // Built under the lock so that simultaneous first callers share one environment;
        // makeEnvironment must therefore never call back into this function.
        g_environment = makeEnvironment(ControlSettings());
    }
    return g_environment;
}

// Takes a snapshot: later configuration changes need a new call.
LoginSettings loginSettingsFromConfiguration()
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    LoginSettings settings;
    settings.logLevel = config->m_logLevel;
    settings.mtu = config->m_mtu;
    settings.tunnelName = config->m_loginTunId;
    settings.clientMode = divertDriverName(static_cast<int>(config->m_mode));
    settings.productLine = config->m_productLineType;
    settings.clientVersion = config->m_productLineVersion;
    return settings;
}

} // namespace kvproxy
