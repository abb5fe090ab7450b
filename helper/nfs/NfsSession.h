// The flow session of the flows that reach the engine through a local listener instead of the tun
// device (the hook mode's connections) and of the DNS questions the hook and hand-over modes send
// through the tunnel. It is the plain flow session plus a data-traffic trigger for the game
// detection: before each piece of upstream data it compares what the flow received so far with the
// thresholds configured for the flow's game ("dataTrafficMatching": packets, bytes and the
// transport protocols it applies to) and, once they are passed, measures the game server at the
// remote. Made with make_shared by the listener's owner, which binds it and installs the
// create-output callback (without one the trigger is off). Engine thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "session/FlowSession.h"

namespace kvproxy {

class NfsSession : public FlowSession {
public:
    // Reads the thresholds for the game named by the output's endpoint and the output's transport
    // protocol; all three stay 0 without an output.
    NfsSession(std::shared_ptr<boost::asio::io_context> io, std::shared_ptr<InputTransportBase> input,
               std::shared_ptr<OutputTransportBase> output,
               std::shared_ptr<EndPointAdapter> source = std::shared_ptr<EndPointAdapter>());

    uint32_t packetThreshold() const { return m_packetThreshold; }
    uint32_t byteThreshold() const { return m_byteThreshold; }
    uint32_t protocol() const { return m_protocol; }

protected:
    void beforeUpstream(const std::shared_ptr<EndPointAdapter>& remote) override;

private:
    // The data-traffic trigger; `remote` is where the upstream data goes (empty: the output's own
    // destination, for a TCP flow).
    void checkGameDetection(const std::shared_ptr<EndPointAdapter>& remote);

    // Received packets and bytes the flow must exceed; 0: no condition.
    uint32_t m_packetThreshold = 0;
    uint32_t m_byteThreshold = 0;
    // Transport protocol of the output's endpoint (0 without an output).
    uint32_t m_protocol = 0;
};

// True when `packets` and `bytes` received have passed the thresholds: each set threshold must be
// exceeded, and where only one is set the other count must not be 0. Never with both thresholds 0.
bool dataTrafficPassed(uint32_t packetThreshold, uint32_t byteThreshold, uint32_t packets, uint32_t bytes);

} // namespace kvproxy
