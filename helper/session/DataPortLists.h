// The relay's data ports as the login announced them, less those that failed the data-port probe:
// TCP, UDP and fake-TCP lists in the order they were added, and the probe request that checks
// them. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "session/ProbeResult.h"

namespace kvproxy {

class DataPortLists {
public:
    enum PortType : uint8_t { Tcp = 0, Udp = 1, FakeTcp = 2 };

    // The two ports of the configure ack's data-port option: each list becomes exactly that port
    // (0 included).
    void setDataPorts(uint16_t tcp, uint16_t udp);
    // A port-list option: the list of that type is replaced by the ports, each kept once. False
    // for an unknown type (nothing changes).
    bool setDataPortList(uint8_t portType, const uint16_t* ports, size_t count);
    // Erases every occurrence of the port.
    void removeTcp(uint16_t port);
    void removeUdp(uint16_t port);
    // Both a TCP and a UDP port are left; fake TCP does not count.
    bool hasDataPorts() const { return !m_tcp.empty() && !m_udp.empty(); }

    // {"type":"connectivity","destAddress":[{"ip","protocol":"tcp","ports"},{"ip","protocol":
    // "udp","ports"}]}: both entries always, without "isPublic".
    std::string buildProbeRequest(const std::string& address) const;

    enum class Action {
        RemoveTcp,       // a TCP data port did not answer
        RemoveUdp,       // a UDP data port did not answer
        UnknownProtocol, // a failed port of another protocol: nothing changes
        Answered,        // a port answered: nothing changes
        Finished,        // the pass is over: the session can go online
        Invalid,
    };
    // What a data-port probe result asks for; the caller applies removals on the engine thread.
    static Action classify(const ProbeResult& result);

    const std::vector<uint16_t>& tcp() const { return m_tcp; }
    const std::vector<uint16_t>& udp() const { return m_udp; }
    const std::vector<uint16_t>& fakeTcp() const { return m_fakeTcp; }

private:
    std::vector<uint16_t> m_tcp;
    std::vector<uint16_t> m_udp;
    std::vector<uint16_t> m_fakeTcp;
};

} // namespace kvproxy
