// The relay's data ports (see the header).
#include "session/DataPortLists.h"

#include <algorithm>

#include "ping/connectivity/ConnectivityRequest.h"

namespace kvproxy {

void DataPortLists::setDataPorts(uint16_t tcp, uint16_t udp)
{
    // The fake-TCP list is left as it was; only setDataPortList changes it.
    m_tcp.assign(1, tcp);
    m_udp.assign(1, udp);
}

bool DataPortLists::setDataPortList(uint8_t portType, const uint16_t* ports, size_t count)
{
    std::vector<uint16_t>* list = portType == Tcp       ? &m_tcp
                                  : portType == Udp     ? &m_udp
                                  : portType == FakeTcp ? &m_fakeTcp
                                                        : nullptr;
    if (list == nullptr) {
        return false;
    }
    // Cleared only once the type is known, so an unknown type loses nothing. A count of 0 leaves
    // the list empty.
    list->clear();
    for (size_t i = 0; i < count; ++i) {
        // The first occurrence keeps its place: 443, 80, 443 becomes 443, 80.
        if (std::find(list->begin(), list->end(), ports[i]) == list->end()) {
            list->push_back(ports[i]);
        }
    }
    return true;
}

void DataPortLists::removeTcp(uint16_t port)
{
    m_tcp.erase(std::remove(m_tcp.begin(), m_tcp.end(), port), m_tcp.end());
}

void DataPortLists::removeUdp(uint16_t port)
{
    m_udp.erase(std::remove(m_udp.begin(), m_udp.end(), port), m_udp.end());
}

std::string DataPortLists::buildProbeRequest(const std::string& address) const
{
    // An emptied list still gets its entry, with no ports in it. Fake-TCP ports are not probed.
    return proxyPing::connectivityRequest({{address, "tcp", m_tcp, {}}, {address, "udp", m_udp, {}}});
}

DataPortLists::Action DataPortLists::classify(const ProbeResult& result)
{
    // Checked before the protocol, because a completion is accepted without one, while a probe
    // without a protocol is Invalid.
    if (result.kind == ProbeResult::Completion) {
        return Action::Finished;
    }
    if (result.kind != ProbeResult::Probe || !result.hasProtocol) {
        return Action::Invalid;
    }
    // Success is tested before the protocol name, so an answered port of an unknown protocol is
    // Answered, not UnknownProtocol.
    if (result.isSuccess) {
        return Action::Answered;
    }
    if (result.protocol == "tcp") {
        return Action::RemoveTcp;
    }
    if (result.protocol == "udp") {
        return Action::RemoveUdp;
    }
    return Action::UnknownProtocol;
}

} // namespace kvproxy
