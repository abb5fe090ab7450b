// Small value records that a game's configuration record keeps in lists: HA relay groups,
// area servers and window entries; and the packet duplication rules of a custom profile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvproxy {

// One HA relay group: the relay addresses, their ports and the out tag of the flows that use them.
struct HaProxyConfig {
    std::vector<std::string> m_hapAddress;
    std::vector<uint16_t> m_hapPort;
    std::string m_outTag;

    bool operator==(const HaProxyConfig&) const = default;
};

// The out-tag records of the custom profile and the divert configuration are HA relay groups.
using OutTagRecord = HaProxyConfig;

// The server of one area.
struct AreaServerAddress {
    std::string m_address;
    std::string m_area;
    uint16_t m_port = 0;

    bool operator==(const AreaServerAddress&) const = default;
};

// One entry of the start configuration's window list.
struct MultiWindowEntry {
    std::string m_address;
    uint16_t m_port = 0;
    std::vector<uint16_t> m_ports;

    bool operator==(const MultiWindowEntry&) const = default;
};

// One packet duplication rule: how many copies of each KCP packet to send once the measured
// jitter and loss reach the thresholds.
struct DupRuler {
    float delayVariance = 0; // jitter threshold
    float lostRate = 0;      // loss threshold
    uint8_t dup = 0;         // copies to send

    bool operator==(const DupRuler&) const = default;
};

} // namespace kvproxy
