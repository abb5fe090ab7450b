// The shell's half of the engine bridge: starts each engine run on a thread of its own ("tunStart",
// the engine thread), owns the bridge objects, and turns the engine's event names into the state
// numbers of the status manager. Events and log lines reach the status manager synchronously on
// the thread that raised them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/VpnClientBase.h"
#include "shell/EngineControl.h"
#include "shell/KVVPNClientDelegate.h"

namespace kvshell {

class KVManager;
class KVProxyClient;

// The status manager's state number of an engine event name (exact match; 22 for names not in
// the table). Pure.
int eventStateOf(const std::string& eventName);

class KVVPNAdapter : public EngineControl,
                     public KVVPNClientDelegate,
                     public std::enable_shared_from_this<KVVPNAdapter> {
public:
    explicit KVVPNAdapter(kvproxy::EngineOptions options);
    ~KVVPNAdapter() override;

    void setManager(KVManager* manager) { m_manager = manager; }

    // EngineControl
    void connectWithConfig(const std::string& startConfigJson) override;
    void disconnect() override;
    void deInitial() override;
    bool startCn2WithConfig(const std::string& divertConfigJson) override;
    void pause() override;
    void resumeWithLocalIp(const std::string& address) override;
    bool engineRunning() const override;
    void waitForEngine() override;

    // KVVPNClientDelegate
    void clientEventName(const std::string& name, int64_t code, const std::string& message) override;
    void clientErrorName(const std::string& name, bool fatal, const std::string& message) override {}
    void clientLogMessage(const std::string& line) override;
    void clientMutiTunnelData(const std::string& text) override {}
    void clientPingData(const std::string& text) override;
    void tick() override {}
    void resetSettings() override;

    // The bridge object, made (and its engine client initialised) when there is none.
    std::shared_ptr<KVProxyClient> proxyClient();

private:
    std::shared_ptr<KVProxyClient> currentClient() const;

    kvproxy::EngineOptions m_options;
    KVManager* m_manager = nullptr;
    mutable std::mutex m_mutex; // guards m_proxyClient and m_worker
    std::shared_ptr<KVProxyClient> m_proxyClient;
    std::thread m_worker;
    std::atomic<bool> m_workerDone{true};
    std::string m_sessionName;
};

} // namespace kvshell
