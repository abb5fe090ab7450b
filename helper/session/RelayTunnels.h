// The relay tunnel maker the control sessions use: for each flow the tunnel of the kind the
// session chose (TCP or TLS for TCP flows, UDP for UDP and ICMP flows), opened towards the relay
// with the session's token. Every relay socket it makes, of every game, goes through the one
// protect function given here and is bound to the configured local address of the moment.
#pragma once

#include <functional>
#include <memory>

#include "session/DirectSocket.h"
#include "session/TunnelFactory.h"

namespace kvproxy {

class RelayTunnels final : public TunnelFactory {
public:
    explicit RelayTunnels(SocketProtect protect = {}) : m_protect(std::move(protect)) {}

    std::shared_ptr<OutputTransportBase> open(const TunnelRequest& request) override;
    // A UDP tunnel of the request carrying the path-MTU prober (MtuProbeFlow).
    std::shared_ptr<MtuProbeSession> startMtuDetection(const TunnelRequest& request,
                                                       std::function<void(uint16_t mtu)> onMtu) override;

private:
    SocketProtect m_protect;
};

// The daemon's protection of the sockets that leave the machine past the tunnel (relay tunnels and
// direct outbounds): each bound to the primary interface, so its packets never loop into our own
// tun device.
SocketProtect protectedSockets();

// The same protection as the engine's socket-protect function (the one the engine start puts in the
// game's record): every socket the engine opens for the game outside the relay tunnels (control
// channels, the link detectors' probes) leaves through the primary interface. The flag (the
// link the socket is meant for) is not looked at: a socket meant for the mobile link is bound to
// it by its owner.
std::function<bool(int fd, bool flag)> protectedSocketCallback();

} // namespace kvproxy
