// Relay tunnels for the measurement tests, some of whose UDP data ports are reached through the
// impairing hop: a tunnel to a port that has a hop goes to the hop's port instead, so its round
// trip gains the hop's delay or loses what the hop drops.
#pragma once

#include <map>
#include <memory>

#include "session/RelayTunnels.h"
#include "support/ImpairHop.h"

namespace kvtest {

class HopTunnels : public kvproxy::TunnelFactory {
public:
    std::shared_ptr<kvproxy::OutputTransportBase> open(const kvproxy::TunnelRequest& request) override
    {
        kvproxy::TunnelRequest through = request;
        if (auto hop = hops.find(request.port); hop != hops.end()) {
            through.port = hop->second->port();
        }
        return tunnels.open(through);
    }
    std::shared_ptr<kvproxy::MtuProbeSession> startMtuDetection(const kvproxy::TunnelRequest& request,
                                                                std::function<void(uint16_t)> onMtu) override
    {
        return tunnels.startMtuDetection(request, std::move(onMtu));
    }

    // A hop in front of each of the ports.
    void addHops(const std::vector<uint16_t>& ports, const ImpairSettings& impair)
    {
        for (const uint16_t port : ports) {
            hops[port] = std::make_unique<ImpairHop>(port, impair);
        }
    }

    kvproxy::RelayTunnels tunnels;
    std::map<uint16_t, std::unique_ptr<ImpairHop>> hops;
};

} // namespace kvtest
