// The relay's control ports as the control session uses them: the ports a probe pass found to
// answer, in the order their answers came, and the round robin over them that every new connect
// takes. Also the decision each control-port probe result leads to. Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/ProbeResult.h"

namespace kvproxy {

class ControlPorts {
public:
    // The relay's control ports, probed in this order.
    static std::vector<uint16_t> probePorts() { return {2080, 7025, 9999, 2099}; }

    void clear() { m_ports.clear(); }
    void assign(std::vector<uint16_t> ports) { m_ports = std::move(ports); }
    bool empty() const { return m_ports.empty(); }
    const std::vector<uint16_t>& ports() const { return m_ports; }

    // The port for the next connect: the entry at the round-robin index, which then moves on and
    // wraps. An index left beyond a list that was emptied and refilled starts again at the first
    // entry. 0 when the list is empty.
    uint16_t next();

    enum class Action {
        Connect,        // the first port answered: connect to (ip, port) now
        Append,         // another port answered: kept for later connects
        Unreachable,    // a port did not answer
        AllUnreachable, // the pass ended without an answer: fall back to TLS
        Finished,       // the pass ended after an answer: nothing to do
        Invalid,        // not a result of this probe
    };
    // Applies one result of a control-port probe pass (the list is emptied when a pass starts).
    Action onResult(const ProbeResult& result);

private:
    std::vector<uint16_t> m_ports;
    size_t m_index = 0;
};

} // namespace kvproxy
