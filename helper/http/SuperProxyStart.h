// Controller of the local HTTP-filter service: the two local ports it listens on, its log level,
// certificate and the domains whose HTTP traffic it intercepts. The start configuration fills it;
// the service itself is built and started when the divert configuration arrives. The engine stop
// destroys the controller (resetInstance), so each start gets a fresh one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

#include "common/Singleton.h"

namespace kvproxy {

class SuperProxyStart : public Singleton<SuperProxyStart> {
public:
    static constexpr uint16_t kFirstCandidatePort = 49252;

    SuperProxyStart() = default;
    // Logs the destruction, lets the service thread go (a failure there is logged and destruction
    // goes on) and clears both flags.
    ~SuperProxyStart();
    SuperProxyStart(const SuperProxyStart&) = delete;
    SuperProxyStart& operator=(const SuperProxyStart&) = delete;

    // Takes max(count, 1) consecutive port numbers from 49252 on, below 65535, without testing
    // whether they are in use. A number taken other than `count` (too many asked for, or none):
    // logs an error, keeps the ports and returns false. Otherwise the first two become the
    // upstream and the listen port.
    bool allocatePorts(uint32_t count);

    // Builds the service's configuration document (compact JSON) from the divert text's
    // "http_filter"."httpFilterService" object and the settings above; false when the text has no
    // such object (the ports, here and in the engine configuration, are then cleared) or is
    // empty (nothing changes).
    // A successful build marks the controller configured.
    bool buildConfig(const std::string& divertText);

    // Once configured and while not running: waits for an earlier service thread to end, then
    // starts a new one running run().
    void start();
    // Lets the service thread go, when there is one, and logs that it stopped.
    void stop();
    // Body of the service thread. The service this document configures lies outside this
    // system, so the body returns at once and touches nothing.
    static void run();

    bool isConfigured() const { return m_configured.load(std::memory_order_acquire); }
    bool hasServiceThread() const { return m_thread != nullptr; }

    // The document of the last successful buildConfig; empty before one.
    const std::string& config() const { return m_config; }

    // Set while the service runs. This build carries no service, so it stays clear; the divert
    // policy builds its HTTP-intercept set only while it is set.
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    uint16_t firstPort() const { return m_upstreamPort; }
    uint16_t secondPort() const { return m_listenPort; }

    std::string m_logLevel;
    std::string m_certificate;
    std::unordered_set<std::string> m_domains; // non-empty names only

private:
    std::unique_ptr<std::thread> m_thread; // the service thread; null when there is none
    std::atomic<bool> m_configured{false};
    std::atomic<bool> m_running{false};
    uint16_t m_upstreamPort = 0; // the HTTP-filter manager accepts there
    uint16_t m_listenPort = 0;   // the service listens there
    std::string m_config;
};

} // namespace kvproxy
