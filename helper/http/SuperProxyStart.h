// Controller of the local HTTP-filter service: the two local ports it listens on, its log level,
// certificate and the domains whose HTTP traffic it intercepts. The start configuration fills it;
// the service itself is built and started when the divert configuration arrives. The engine stop
// destroys the controller (resetInstance), so each start gets a fresh one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "common/Singleton.h"

namespace kvproxy {

class SuperProxyStart : public Singleton<SuperProxyStart> {
public:
    static constexpr uint16_t kFirstCandidatePort = 49252;

    // Takes `count` consecutive port numbers from 49252 on, below 65535, without testing whether
    // they are in use. Fewer than `count`: logs an error and returns false. Otherwise the first two
    // become the first and second port.
    bool allocatePorts(uint32_t count);

    // Builds the service's configuration document (compact JSON) from the divert text's
    // "http_filter"."httpFilterService" object and the settings above; false when the text has no
    // such object (the ports, here and in the engine configuration, are then cleared) or is
    // empty (nothing changes).
    bool buildConfig(const std::string& divertText);
    // The service itself is not part of this system: nothing is started.
    void start();

    // The document of the last successful buildConfig; empty before one.
    const std::string& config() const { return m_config; }

    // Set while the service runs. This build carries no service, so it stays clear; the divert
    // policy builds its HTTP-intercept set only while it is set.
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    uint16_t firstPort() const { return m_firstPort; }
    uint16_t secondPort() const { return m_secondPort; }

    std::string m_logLevel;
    std::string m_certificate;
    std::unordered_set<std::string> m_domains; // non-empty names only

private:
    uint16_t m_firstPort = 0;  // the upstream port: the HTTP-filter manager accepts there
    uint16_t m_secondPort = 0; // the listen port of the service
    std::string m_config;
    std::atomic<bool> m_running{false};
};

} // namespace kvproxy
