// Engine bridge, shell side: engine runs on their own thread, bridge objects, event states.
#include "shell/KVVPNAdapter.h"

#include <pthread.h>

#include <map>

#include "common/RedactSecrets.h"
#include "shell/KVManager.h"
#include "shell/KVProxyClient.h"
#include "shell/ShellLog.h"

namespace kvshell {

// Runs the engine on a worker thread, one run at a time, and turns what it reports into calls on
// the status manager. A connect waits for the previous worker, then starts a new one that fetches
// or makes the bridge object and stays in its start() until the run ends. Control calls come from
// other threads: they copy the shared bridge pointer under the mutex and use it after unlocking,
// and do nothing when there is no bridge.
int eventStateOf(const std::string& eventName)
{
    static const std::map<std::string, int> kStates = {
        {"IDLE", 0},
        {"CONNECTING", 1},
        {"AUTHING", 2},
        {"CONFIG_VPN", 3},
        {"CONNECTED", 4},
        {"PAUSE", 5},
        {"RESUME", 6},
        {"LOGOUT", 7},
        {"NETWOR_CORRUPT", 8},
        {"FORCE_OFFLINE", 9},
        {"FORCE OFFLINE", 9},
        {"STOPPED", 10},
        {"CONNECT_FAILED", 11},
        {"AUTH_FAILED", 12},
        {"CONFIG_VPN_FAILED", 13},
        {"CONNECTING_TIMEOUT", 14},
        {"AUTHING_TIMEOUT", 15},
        {"CONFIG_VPN_TIMEOUT", 16},
        {"CONNECTED_TIMEOUT", 17},
        {"LOGOUT_TIMEOUT", 18},
        {"UNRECONGNISE_STATE", 19},
        {"DISCONNECTED", 20},
        {"KVPROXY_FAILED", 21},
    };
    auto it = kStates.find(eventName);
    return it == kStates.end() ? 22 : it->second;
}

KVVPNAdapter::KVVPNAdapter(kvproxy::EngineOptions options) : m_options(std::move(options))
{
}

KVVPNAdapter::~KVVPNAdapter()
{
    // Nothing may stay configured: a running engine is stopped and waited for.
    if (engineRunning()) {
        disconnect();
    }
    waitForEngine();
}

std::shared_ptr<KVProxyClient> KVVPNAdapter::currentClient() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proxyClient;
}

std::shared_ptr<KVProxyClient> KVVPNAdapter::proxyClient()
{
    std::shared_ptr<KVProxyClient> client;
    bool made = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_proxyClient) {
            // The adapter must be owned by a shared_ptr: otherwise weak_from_this() is empty and
            // the bridge drops its reports.
            m_proxyClient = std::make_shared<KVProxyClient>(weak_from_this(), m_options);
            made = true;
        }
        client = m_proxyClient;
    }
    if (made) {
        // Done outside the lock: log lines raised here reach the manager on this thread, and a
        // call from there back into the adapter would block on m_mutex.
        client->init();
    }
    return client;
}

void KVVPNAdapter::connectWithConfig(const std::string& startConfigJson)
{
    // The document carries the login password and token: never logged as it is.
    shellLog("configJson: %s", kvproxy::redactSecrets(startConfigJson).c_str());
    // Assigning over a joinable std::thread ends the process, so the old worker is joined first.
    // This does not stop a running engine, and must not be called on the engine thread, which
    // cannot join itself.
    waitForEngine();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared before the thread exists; done later, it could overwrite the true of a run that
    // failed at once.
    m_workerDone.store(false);
    m_worker = std::thread([self = shared_from_this(), text = startConfigJson] {
        pthread_setname_np(pthread_self(), "tunStart");
        std::shared_ptr<KVProxyClient> client = self->proxyClient();
        client->start(text);
        // The bridge object is released here, after its engine run: never inside its own report.
        client.reset();
        self->m_workerDone.store(true);
    });
}

bool KVVPNAdapter::engineRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A finished thread stays joinable until joined, so the flag is what tells a finished run from
    // a live one.
    return m_worker.joinable() && !m_workerDone.load();
}

void KVVPNAdapter::waitForEngine()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moved out so that the join happens without the lock: the worker takes m_mutex in
        // proxyClient() and could otherwise never finish.
        worker = std::move(m_worker);
    }
    if (worker.joinable()) {
        worker.join();
    }
}

void KVVPNAdapter::disconnect()
{
    if (std::shared_ptr<KVProxyClient> client = currentClient()) {
        client->disconnect();
    }
}

void KVVPNAdapter::deInitial()
{
    std::shared_ptr<KVProxyClient> client = currentClient();
    if (!client) {
        return;
    }
    client->deInitial();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lock was not held during the engine call, so another thread may have put a new bridge
    // here, which must stay. A worker still running keeps the old one alive through its own
    // reference.
    if (m_proxyClient == client) {
        m_proxyClient.reset();
    }
}

bool KVVPNAdapter::startCn2WithConfig(const std::string& divertConfigJson)
{
    std::shared_ptr<KVProxyClient> client = currentClient();
    return client && client->startCn2(divertConfigJson);
}

void KVVPNAdapter::pause()
{
    if (std::shared_ptr<KVProxyClient> client = currentClient()) {
        client->pause();
    }
}

void KVVPNAdapter::resumeWithLocalIp(const std::string& address)
{
    if (std::shared_ptr<KVProxyClient> client = currentClient()) {
        client->resume(address);
    }
}

void KVVPNAdapter::clientEventName(const std::string& name, int64_t code, const std::string& message)
{
    // Read without a lock on the engine's threads, so set the manager before the first connect and
    // keep it alive while events can come.
    if (m_manager != nullptr) {
        m_manager->clientEvent(eventStateOf(name), name, code, message);
    }
    shellLog("事件 eventName:%s code:%lld message:%s", name.c_str(), static_cast<long long>(code), message.c_str());
}

void KVVPNAdapter::clientLogMessage(const std::string& line)
{
    if (m_manager != nullptr) {
        m_manager->clientLogMessage(line);
    }
}

void KVVPNAdapter::clientPingData(const std::string& text)
{
    if (m_manager != nullptr) {
        m_manager->clientPingData(text);
    }
}

void KVVPNAdapter::resetSettings()
{
    m_sessionName.clear();
}

} // namespace kvshell
