#include "session/MtuProbeFlow.h"

#include "network/MtuDetection.h"
#include "session/FlowSession.h"
#include "session/SessionClock.h"

namespace kvproxy {

MtuProbeFlow::~MtuProbeFlow()
{
    // The prober's timer and the tunnel's socket end with the flow.
    m_flow->close();
}

bool MtuProbeFlow::isExpired() const
{
    return m_flow->isExpired(sessionClock());
}

bool MtuProbeFlow::isClosed() const
{
    return m_flow->isClosed();
}

void MtuProbeFlow::cancel()
{
    m_flow->cancel();
}

std::shared_ptr<MtuProbeSession> startMtuProbe(TunnelFactory& tunnels, const TunnelRequest& request,
                                               std::function<void(uint16_t mtu)> onMtu)
{
    if (!request.io) {
        return nullptr;
    }
    auto detection = std::make_shared<MtuDetection>(std::move(onMtu));
    detection->init(request.io);
    std::shared_ptr<OutputTransportBase> tunnel = tunnels.open(request);
    if (!tunnel) {
        return nullptr;
    }
    auto flow = std::make_shared<FlowSession>(request.io, detection, tunnel);
    flow->bind();
    detection->setDivertType("tunnel");
    auto result = std::make_shared<MtuProbeFlow>(flow);
    // The first probe leaves before the relay accepted the tunnel and is lost as a rule; the
    // timer's probes start once the tunnel is registered.
    detection->uploadUdp(BufferPtr(), std::make_shared<EndPointAdapter>(request.first));
    return result;
}

} // namespace kvproxy
