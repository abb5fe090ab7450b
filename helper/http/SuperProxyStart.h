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

    // Builds the service configuration from the divert text; false when none can be built, and
    // the service is then not started. This build carries no HTTP-filter service: always false.
    bool buildConfig(const std::string& divertText);
    // Starts the service on its own thread.
    void start();

    // Set while the service runs. This build carries no service, so it stays clear; the divert
    // policy builds its HTTP-intercept set only while it is set.
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    uint16_t firstPort() const { return m_firstPort; }
    uint16_t secondPort() const { return m_secondPort; }

    std::string m_logLevel;
    std::string m_certificate;
    std::unordered_set<std::string> m_domains; // non-empty names only

private:
    uint16_t m_firstPort = 0;
    uint16_t m_secondPort = 0;
    std::atomic<bool> m_running{false};
};

} // namespace kvproxy
