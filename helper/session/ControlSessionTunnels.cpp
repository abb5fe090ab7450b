// Relay control session: the tunnel of every new flow, its connect options, and the path-MTU
// detection run each time the session goes online.
#include <boost/system/system_error.hpp>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/LogRateLimit.h"
#include "common/SystemInfo.h"
#include "session/ControlSession.h"

namespace kvproxy {

namespace {

// Builds each flow's connect options, chooses a data port or the TLS port for it, and has the
// tunnel factory open the tunnel. The TCP, UDP and ICMP paths all run buildConnectOptions first,
// which may rewrite the destination, then make the request and pass it to openTunnel. That adds
// the login's token and keeps a weak reference, so a later login can register the flow again. The
// MTU detection fills its own request, and its result goes into the options of flows opened
// afterwards.
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kUdp = 17;

} // namespace

const char* tunnelKindName(TunnelKind kind)
{
    switch (kind) {
    case TunnelKind::Tcp:
        return "tcp";
    case TunnelKind::TlsOverTcp:
        return "tls-over-tcp";
    case TunnelKind::Udp:
        return "udp";
    case TunnelKind::TlsOverUdp:
        return "tls-over-udp";
    case TunnelKind::IcmpV2:
        return "icmp";
    case TunnelKind::TlsOverIcmp:
        return "tls-over-icmp";
    }
    // Reached only by a value outside the enum, since each kind returns above.
    return "unknown";
}

uint64_t ControlSession::option8Value()
{
    // The cast comes before the shift because shifting a 32-bit value by 32 bits is undefined.
    return (static_cast<uint64_t>(randomU32()) << 32) | randomU32();
}

// Draws at random to spread flows over the ports. 0 means no UDP data port may be used, because
// TLS is forced or the list is empty, and callers then take the TLS port. Two calls can give
// different ports, so a caller that needs one port must keep the result.
uint16_t ControlSession::pickUdpDataPort() const
{
    const std::vector<uint16_t>& ports = m_dataPorts.udp();
    if (Singleton<ClientConfigure>::instance()->m_forceUseTls || ports.empty()) {
        return 0;
    }
    return ports[randomU32() % ports.size()];
}

void ControlSession::addMtuAndTag(OptionInfo& options, const EndPointAdapter& first) const
{
    options.addOption7(m_mtu);
    // "tunnel" is the plain case and sends no tag; any other divert type travels to the relay as
    // the flow's outbound tag.
    if (first.divertType() != "tunnel") {
        options.addOutboundTag(first.divertType());
    }
}

// Changes the flow's destination itself, not just the options. With m_dnsMasqPort 5353, a query to
// port 53 goes to loopback port 5353; with 0 it goes to loopback and keeps port 53.
void ControlSession::rewriteDnsDestination(OptionInfo& options, EndPointAdapter& first) const
{
    if (first.port() != 53) {
        return;
    }
    first.setIpv4Address("127.0.0.1");
    if (m_dnsMasqPort != 0) {
        first.setPort(m_dnsMasqPort);
        options.setDestinationAddress(first.addressText(), first.port());
    }
}

// Tells the relay that a datagram flow arrives over the TLS port, with a separate option for UDP
// and ICMP. TCP flows get neither.
void ControlSession::addTlsFallbackOptions(OptionInfo& options, uint8_t protocol) const
{
    if (protocol == kUdp && pickUdpDataPort() == 0) {
        options.addOption15();
    }
    if (protocol == kIcmp && pickUdpDataPort() == 0) {
        options.addOption16();
    }
}

void ControlSession::addSourceAddress(OptionInfo& options, const EndPointAdapter& second)
{
    if (!second.addressText().empty()) {
        options.addSecondAddress(second.addressText(), second.port());
    }
}

// May change the address and port in first, so callers build their TunnelRequest only after this
// returns. The steps inside depend on order too: the KCP test looks for port 53 and must come
// before the DNS rewrite, while the destination option must come after both rewrites to carry the
// final address.
void ControlSession::buildConnectOptions(OptionInfo& options, EndPointAdapter& first, EndPointAdapter& second)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    const ClientConfig& game = config->getGameConfig(m_gameId);
    const uint8_t protocol = first.transportProtocol();
    addMtuAndTag(options, first);
    // The relay runs KCP for the flow, except for DNS and while the link has been stable long enough.
    if (game.m_enableKcp && first.port() != 53 && !config->m_kcpDupRaised) {
        if (protocol == kIcmp) {
            options.addOption14(1);
        } else {
            options.addOption11(1);
        }
    }
    rewriteDnsDestination(options, first);
    addTlsFallbackOptions(options, protocol);
    if (protocol == kIcmp && first.addressText() == "10.10.10.1") {
        first.setIpv4Address("127.0.0.1");
    }
    // The destination is left out only for UDP flows while m_natOpen is set.
    if (!(protocol == kUdp && config->m_natOpen)) {
        options.addDestinationAddress(first.addressText(), first.port());
    }
    // Only the lowest bit counts: an m_confuse of 3 adds the option, 2 does not. It also needs a
    // TCP data port left, whatever the flow's own protocol.
    if ((game.m_confuse & 1) != 0 && !m_dataPorts.tcp().empty()) {
        options.addOption8(option8Value());
    }
    addSourceAddress(options, second);
}

// Callers must have checked m_serverEndpoint, which is dereferenced here, and failureFormat must
// take an int and a string, in that order. Returns null when there is no factory or opening fails
// with a system error; other exceptions pass through to the caller.
std::shared_ptr<OutputTransportBase> ControlSession::openTunnel(TunnelRequest& request, const char* failureFormat)
{
    request.io = m_ioContext;
    request.relay = m_serverEndpoint->address();
    request.tokenId = m_sessionTokenId;
    request.token = m_sessionToken;
    request.dnsMasqPort = m_dnsMasqPort;
    const std::shared_ptr<TunnelFactory>& tunnels = m_env->settings.tunnels;
    if (!tunnels) {
        KV_LOG_ERROR("no relay tunnel is built into this engine, %s tunnel not made", tunnelKindName(request.kind));
        return nullptr;
    }
    try {
        std::shared_ptr<OutputTransportBase> tunnel = tunnels->open(request);
        if (tunnel) {
            // Dropping ended flows on each addition keeps the list near the number of live ones.
            std::erase_if(m_tunnels, [](const std::weak_ptr<OutputTransportBase>& held) { return held.expired(); });
            m_tunnels.push_back(tunnel);
        }
        return tunnel;
    } catch (const boost::system::system_error& error) {
        // Every new flow fails alike while the cause lasts (out of descriptors, say): one line a second.
        thread_local LogRateLimit failures;
        KV_LOG_ERROR_LIMITED(failures, failureFormat, error.code().value(), error.what());
        return nullptr;
    }
}

// A null return lets the session manager go on to its next fallback object.
std::shared_ptr<OutputTransportBase> ControlSession::createTcpSession(EndPointAdapter& first, EndPointAdapter& second)
{
    if (m_state != kOnline || !m_serverEndpoint) {
        KV_LOG_ERROR("create tcp transport failed, tcp data ports size:%d, m_state:%d",
                     static_cast<int>(m_dataPorts.tcp().size()), static_cast<int>(m_state));
        return nullptr;
    }
    OptionInfo options;
    buildConnectOptions(options, first, second);
    const std::vector<uint16_t>& ports = m_dataPorts.tcp();
    const bool tcp = !ports.empty() && !Singleton<ClientConfigure>::instance()->m_forceUseTls;
    TunnelRequest request(tcp ? TunnelKind::Tcp : TunnelKind::TlsOverTcp, first);
    // A random data port spreads the flows; without one, or with TLS forced, the flow uses the TLS
    // port.
    request.port = tcp ? ports[randomU32() % ports.size()] : m_env->settings.tlsPort;
    request.options = std::move(options);
    return openTunnel(request, "tcp_accept: code(%d) - %s");
}

std::shared_ptr<OutputTransportBase> ControlSession::createDatagramTunnel(EndPointAdapter& first,
                                                                          EndPointAdapter& second, bool icmp)
{
    OptionInfo options;
    buildConnectOptions(options, first, second);
    // A UDP data port when one is left, else the TLS port with the option saying so.
    const uint16_t port = pickUdpDataPort();
    // Kind and port come from the same draw, so they agree. With UDP port 5000 left, an ICMP flow
    // becomes IcmpV2 on 5000; with none left it becomes TlsOverIcmp on the TLS port.
    const TunnelKind kind = icmp ? (port != 0 ? TunnelKind::IcmpV2 : TunnelKind::TlsOverIcmp)
                                 : (port != 0 ? TunnelKind::Udp : TunnelKind::TlsOverUdp);
    TunnelRequest request(kind, first);
    request.port = port != 0 ? port : m_env->settings.tlsPort;
    request.options = std::move(options);
    return openTunnel(request, icmp ? "icmp bind: code(%d) - %s" : "udp bind: code(%d) - %s");
}

std::shared_ptr<OutputTransportBase> ControlSession::createUdpSession(EndPointAdapter& first, EndPointAdapter& second)
{
    if (m_state != kOnline || !m_serverEndpoint) {
        KV_LOG_ERROR("create udp transport failed, udp data ports size:%d, m_state:%d",
                     static_cast<int>(m_dataPorts.udp().size()), static_cast<int>(m_state));
        return nullptr;
    }
    return createDatagramTunnel(first, second, false);
}

std::shared_ptr<OutputTransportBase> ControlSession::createIcmpSession(EndPointAdapter& first, EndPointAdapter& second)
{
    if (m_state != kOnline || !m_serverEndpoint) {
        return nullptr;
    }
    return createDatagramTunnel(first, second, true);
}

void ControlSession::startMtuDetection()
{
    OptionInfo options;
    options.addOption12();
    // The detection has no real destination, so the request carries loopback (0x7F000001) with
    // port 0.
    EndPointAdapter first(0x7F000001, 0, kUdp, "tunnel", 0, 0);
    const uint16_t port = pickUdpDataPort();
    // Without a UDP data port no detection runs, and m_mtu keeps its last value.
    if (port == 0) {
        KV_LOG_ERROR("data port is 0 when startMtuDetection");
        return;
    }
    TunnelRequest request(TunnelKind::Udp, first);
    request.io = m_ioContext;
    request.relay = m_serverEndpoint->address();
    request.port = port;
    request.options = std::move(options);
    request.tokenId = m_sessionTokenId;
    request.token = m_sessionToken;
    request.dnsMasqPort = m_dnsMasqPort;
    m_mtuSession.reset();
    const std::shared_ptr<TunnelFactory>& tunnels = m_env->settings.tunnels;
    try {
        if (tunnels) {
            m_mtuSession = tunnels->startMtuDetection(request, [weak = weakSelf()](uint16_t mtu) {
                if (auto session = weak.lock()) {
                    session->onMtuDetected(mtu);
                }
            });
        }
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("udp bind: code(%d) - %s", error.code().value(), error.what());
    }
    // A missing factory, a null result and a caught error all end here; the session stays online
    // without a new MTU.
    if (!m_mtuSession) {
        KV_LOG_ERROR("startMtuDetection failed.");
    }
}

void ControlSession::onMtuDetected(uint16_t mtu)
{
    // Tunnels already open keep the value they were given; addMtuAndTag reads this one for each
    // new flow.
    m_mtu = mtu;
    KV_LOG_DEBUG("mtu detection:%d, mode:%d", static_cast<int>(mtu), static_cast<int>(m_mode));
}

} // namespace kvproxy
