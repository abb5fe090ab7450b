// The helper's status manager: keeps the acceleration status the app sees (1 connected, 2 idle,
// stopped or failed, 3 connecting, 4 disconnected on request), turns every engine event, log line
// and latency report into a message on the message channel, and decides from the engine's event
// states when the divert configuration goes to the engine, when the engine is stopped and when
// its client is de-initialised.
//
// Called from the service channel's thread (start, stop, message reads) and from the engine
// thread (events, log lines); its state is guarded, and no call into the engine is made while the
// guard is held (the engine's answers come back in here on the same thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/netif/NetworkChange.h"
#include "shell/EngineControl.h"
#include "shell/MessageChannel.h"

namespace kvshell {

inline constexpr const char* kStatusMessage = "kAccStatusChangeMessageNotification";
inline constexpr const char* kLogMessage = "kAccLogMessageNotification";
inline constexpr const char* kPingMessage = "kAccPingResultNotification";

// What the manager asks the system for the "local" section of the divert configuration.
struct LocalNetworkQueries {
    std::function<std::string()> localIp;                 // "0.0.0.0" when there is none
    std::function<std::vector<std::string>()> dnsServers; // may be empty
};

class KVManager {
public:
    // `mainQueue` runs the delayed log messages and the network-change reports.
    KVManager(MessageChannel& channel, EngineControl& engine, boost::asio::io_context& mainQueue,
              LocalNetworkQueries queries);
    ~KVManager();

    // A start: the status becomes 3 at once. `startConfig` is the start configuration as JSON text
    // (empty when the app sent none); `divertConfig` the divert configuration, none when absent.
    // An engine still running (or stopping) is stopped first and waited for.
    void connectWithConfig(const std::string& startConfig, const std::optional<std::string>& divertConfig);
    // A stop: the engine is asked to stop and the status becomes 4 at once.
    void disconnect();

    // From the engine bridge.
    void clientEvent(int state, const std::string& eventName, int64_t code, const std::string& message);
    void clientLogMessage(const std::string& text);
    void clientPingData(const std::string& text);

    // The stored message of an identifier (JSON text), none when there is none.
    std::optional<std::string> getMessageObj(const std::string& identifier);

    // The divert configuration with its "local" section as the engine gets it; none without one.
    std::optional<std::string> getCn2ConfigDict() const;

    int accStatus() const;

private:
    void postStatusChange(int status, const std::string& eventName, int64_t code, const std::string& message);
    void postVPNLogMessage(const std::string& text);
    void startListenNetworkChange();
    void stopListenNetworkChange();
    void networkStatusChanged(int status);

    MessageChannel& m_wormhole;
    EngineControl& m_engine;
    boost::asio::io_context& m_mainQueue;
    LocalNetworkQueries m_queries;

    mutable std::mutex m_mutex; // guards the members below
    std::optional<std::string> m_accConfig;
    std::optional<std::string> m_cn2Config;
    // The DNS servers of the machine when the start came, before the tun set-up changed them.
    std::vector<std::string> m_localDnsServers;
    int m_accStatus = 2;
    // The last status message posted for an event: its name, code and message. A new one is
    // posted when any of them changes, so reports that keep their name (the speed report every
    // two seconds) still reach the app.
    std::string m_eventName;
    int64_t m_eventCode = 0;
    std::string m_eventMessage;

    std::mutex m_networkMutex; // guards the notifier
    std::unique_ptr<platform::NetworkChangeNotifier> m_internetReachability;
    // Pending delayed posts hold it weakly: after the manager is gone they do nothing.
    std::shared_ptr<KVManager*> m_alive;
};

} // namespace kvshell
