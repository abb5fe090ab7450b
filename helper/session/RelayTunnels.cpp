/*
 * Turns a tunnel request into an opened transport and supplies the protection for outbound
 * sockets. The request's kind selects the tunnel class, and one shared helper constructs it and
 * starts it towards the relay. The protection comes in two callback shapes that both end in the
 * same function, which turns a refusal into a log line and false.
 */
#include "session/RelayTunnels.h"

#include "common/FarloLog.h"
#include "netconf/SocketProtect.h"
#include "session/ControlSettings.h"
#include "session/MtuProbeFlow.h"
#include "session/RelayDatagramTunnel.h"
#include "session/TlsDatagramTunnel.h"
#include "session/TunnelTLSOverTcp.h"
#include "session/TunnelTcp.h"

namespace kvproxy {

namespace {

// Makes a tunnel and opens it towards `relay` (a TCP or UDP endpoint, by the tunnel's kind).
template <typename Tunnel, typename Endpoint, typename... Args>
std::shared_ptr<OutputTransportBase> opened(boost::asio::io_context& io, const Endpoint& relay, Args&&... args)
{
    auto tunnel = std::make_shared<Tunnel>(std::forward<Args>(args)...);
    // Opening waits until make_shared has finished, since a tunnel cannot hand out shared pointers
    // to itself from its constructor.
    tunnel->open(io, relay);
    return tunnel;
}

} // namespace

std::shared_ptr<OutputTransportBase> RelayTunnels::open(const TunnelRequest& request)
{
    if (!request.io) {
        return nullptr;
    }
    boost::asio::io_context& io = *request.io;
    // Both endpoints carry the same address and port, and the kind decides which is used. The TLS
    // kinds take the stream endpoint even when they carry UDP or ICMP flows.
    const boost::asio::ip::tcp::endpoint stream(request.relay, request.port);
    const boost::asio::ip::udp::endpoint datagrams(request.relay, request.port);
    const auto& r = request;
    // Read anew for each request, so a changed setting reaches the tunnels opened after it.
    const DirectSocketSettings sockets = configuredSockets(m_protect);
    switch (request.kind) {
    case TunnelKind::Tcp:
        return opened<TunnelTcp>(io, stream, r.options, r.first, r.tokenId, r.token, sockets);
    case TunnelKind::TlsOverTcp:
        return opened<TunnelTLSOverTcp>(io, stream, r.options, r.first, r.tokenId, r.token, sockets,
                                        controlEnvironment()->tls);
    case TunnelKind::Udp:
        return opened<TunnelUdp>(io, datagrams, r.options, r.first, r.tokenId, r.token, r.dnsMasqPort, sockets);
    case TunnelKind::IcmpV2:
        return opened<TunnelICMPV2>(io, datagrams, r.options, r.first, r.tokenId, r.token, sockets);
    case TunnelKind::TlsOverUdp:
        return opened<TunnelTLSOverUdp>(io, stream, r.options, r.first, r.tokenId, r.token, r.dnsMasqPort, sockets,
                                        controlEnvironment()->tls);
    case TunnelKind::TlsOverIcmp:
        return opened<TunnelTLSOverICMP>(io, stream, r.options, r.first, r.tokenId, r.token, sockets,
                                         controlEnvironment()->tls);
    }
    // Reached only by a value outside the listed kinds; the caller gets null, as it does without
    // an io context.
    return nullptr;
}

namespace {

bool protectOutbound(int fd)
{
    std::string error;
    if (!socketProtector().protect(fd, error)) {
        KV_LOG_DEBUG("socket not protected: %s", error.c_str());
        return false;
    }
    return true;
}

} // namespace

SocketProtect protectedSockets()
{
    return [](int fd, uint8_t) { return protectOutbound(fd); };
}

std::function<bool(int fd, bool flag)> protectedSocketCallback()
{
    return [](int fd, bool) { return protectOutbound(fd); };
}

std::shared_ptr<MtuProbeSession> RelayTunnels::startMtuDetection(const TunnelRequest& request,
                                                                 std::function<void(uint16_t)> onMtu)
{
    // Passes itself as the tunnel maker, so the prober can open its tunnel through this same
    // factory.
    return startMtuProbe(*this, request, std::move(onMtu));
}

} // namespace kvproxy
