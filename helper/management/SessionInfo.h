// One registered flow session, as the management query lists it.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

// Carries the facts of one flow from registration to the management query. Everything is set at
// construction and there are no setters, so holders of a shared record see the same values
// throughout. The getters return copies of the strings.
class SessionInfo {
public:
    SessionInfo(std::string area, std::string remoteAddress, std::string dns, int64_t connectTime, uint8_t protocol,
                uint16_t remotePort)
        : m_area(std::move(area)), m_remoteAddress(std::move(remoteAddress)), m_dns(std::move(dns)),
          m_connectTime(connectTime), m_protocol(protocol), m_remotePort(remotePort)
    {
    }

    std::string area() const { return m_area; }
    std::string sourceAddress() const { return m_sourceAddress; }
    std::string remoteAddress() const { return m_remoteAddress; }
    std::string dns() const { return m_dns; }
    // The cast keeps the low 32 bits, so 4294967295 is the largest time that survives; one second
    // later would come back as 0.
    uint32_t connectTime() const { return static_cast<uint32_t>(m_connectTime); }
    uint8_t protocol() const { return m_protocol; }
    uint16_t remotePort() const { return m_remotePort; }
    uint16_t sourcePort() const { return m_sourcePort; }

private:
    std::string m_area;          // the flow's divert type
    std::string m_sourceAddress; // always empty
    std::string m_remoteAddress; // dotted IPv4
    std::string m_dns;
    int64_t m_connectTime; // seconds since 1970
    uint8_t m_protocol;
    uint16_t m_remotePort;
    // No constructor parameter sets this, so a record reports port 0.
    uint16_t m_sourcePort = 0;
};

} // namespace kvproxy
