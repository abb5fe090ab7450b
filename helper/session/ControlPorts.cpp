// The control ports and their round robin (see the header).
#include "session/ControlPorts.h"

namespace kvproxy {

// Hands out the answering ports in rotation and turns each probe result into the caller's next
// step; with three ports and index 2, the third is returned and the index wraps to 0.
uint16_t ControlPorts::next()
{
    if (m_ports.empty()) {
        return 0;
    }
    if (m_index >= m_ports.size()) {
        m_index = 0;
    }
    const uint16_t port = m_ports[m_index];
    if (++m_index >= m_ports.size()) {
        m_index = 0;
    }
    return port;
}

ControlPorts::Action ControlPorts::onResult(const ProbeResult& result)
{
    // An empty list means no port answered only because the list is cleared when a pass starts.
    if (result.kind == ProbeResult::Completion) {
        return m_ports.empty() ? Action::AllUnreachable : Action::Finished;
    }
    if (result.kind != ProbeResult::Probe || !result.hasIp) {
        return Action::Invalid;
    }
    if (!result.isSuccess) {
        return Action::Unreachable;
    }
    m_ports.push_back(result.port);
    return m_ports.size() == 1 ? Action::Connect : Action::Append;
}

} // namespace kvproxy
