// The flow session of a control session's path-MTU detection: the prober as its input, a UDP
// relay tunnel (opened by the tunnel maker with the request's MTU-probe option) as its output.
// The control session looks after it through MtuProbeSession; dropping it closes the flow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "session/TunnelFactory.h"

namespace kvproxy {

class FlowSession;

class MtuProbeFlow final : public MtuProbeSession {
public:
    explicit MtuProbeFlow(std::shared_ptr<FlowSession> flow) : m_flow(std::move(flow)) {}
    ~MtuProbeFlow() override;

    bool isExpired() const override;
    bool isClosed() const override;
    void cancel() override;

private:
    std::shared_ptr<FlowSession> m_flow;
};

// Opens the request's tunnel through `tunnels`, joins a prober to it and sends the first probe;
// `onMtu` gets each size found. Null when no tunnel could be made; the tunnel's system errors
// pass to the caller.
std::shared_ptr<MtuProbeSession> startMtuProbe(TunnelFactory& tunnels, const TunnelRequest& request,
                                               std::function<void(uint16_t mtu)> onMtu);

} // namespace kvproxy
